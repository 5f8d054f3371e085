import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { updateTexts } from "../dictionaries/updateTexts";
import { installFakeHost, removeFakeHost, type FakeHost } from "../testing/fakeHost";
import { checkIntervalMs, firstCheckDelayMs, UpdateBanner } from "./UpdateBanner";
import { downloadPercent } from "./updater";

// The banner against a fake host updater: the real bridge calls, a fake
// clock, and download events sent through the page callback the banner hands
// the host.

const en = updateTexts.en;

function offer(version: string) {
  return { rid: 7, currentVersion: "1.0.1", version, date: null, body: null, rawJson: { version } };
}

interface World {
  host: FakeHost;
  checks: (ReturnType<typeof offer> | null | Error)[];
  install: { resolve: () => void; reject: (e: unknown) => void; send: (e: unknown) => void } | null;
  restartFails: boolean;
}
let world: World;

function setup() {
  world = { host: null as unknown as FakeHost, checks: [], install: null, restartFails: false };
  world.host = installFakeHost({
    "plugin:updater|check": () => {
      const next = world.checks.length > 1 ? world.checks.shift()! : world.checks[0];
      return next instanceof Error ? Promise.reject(next.message) : next ?? null;
    },
    "plugin:updater|download_and_install": (args: { rid: number; onEvent: number }) =>
      new Promise<null>((resolve, reject) => {
        world.install = {
          resolve: () => resolve(null),
          reject,
          send: (e) => world.host.callback(args.onEvent)!(e),
        };
      }),
    "plugin:process|restart": () => (world.restartFails ? Promise.reject("cannot restart") : null),
  });
}

// Lets the chain of host answers and state updates run to its end.
const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => undefined);
};
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
const banner = () => document.querySelector(".app-update");
const line = () => document.querySelector(".app-update-text span")?.textContent;
const buttons = () => [...document.querySelectorAll(".app-update-actions button")].map((b) => b.textContent);
const click = (label: string) =>
  act(() => {
    fireEvent.click([...document.querySelectorAll("button")].find((b) => b.textContent === label)!);
  });
const count = (cmd: string) => world.host.names().filter((n) => n === cmd).length;

beforeEach(() => {
  vi.useFakeTimers();
  setup();
});
afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
});

describe("checking", () => {
  it("asks 4 s after mount, then every six hours from the mount", async () => {
    world.checks = [null];
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs - 1);
    expect(count("plugin:updater|check")).toBe(0);
    await advance(1);
    expect(count("plugin:updater|check")).toBe(1);
    await advance(checkIntervalMs - firstCheckDelayMs);
    expect(count("plugin:updater|check")).toBe(2);
    await advance(checkIntervalMs);
    expect(count("plugin:updater|check")).toBe(3);
    expect(banner()).toBeNull();
  });

  it("shows the offered version with its text and both buttons, in this order", async () => {
    world.checks = [offer("1.2.0")];
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    const b = banner()!;
    expect(b.getAttribute("role")).toBe("status");
    expect([...b.children].map((c) => c.className)).toEqual(["app-update-icon", "app-update-text", "app-update-actions"]);
    expect(b.querySelector(".app-update-icon")!.getAttribute("aria-hidden")).toBe("true");
    expect(b.querySelector("path")!.getAttribute("d")).toBe(
      "M11 4h2v8.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3V4ZM5 18h14v2H5v-2Z",
    );
    expect(b.querySelector("strong")!.textContent).toBe("Pelmora 1.2.0 is available");
    expect(line()).toBe(en.text);
    expect(buttons()).toEqual(["Later", "Update"]);
    expect([...b.querySelectorAll(".app-update-actions button")].map((x) => x.className)).toEqual([
      "app-update-later",
      "app-update-go",
    ]);
  });

  it("keeps the last update when a later check finds none or fails, and takes a newer one", async () => {
    world.checks = [offer("1.2.0"), null, new Error("offline"), offer("1.3.0")];
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    await advance(checkIntervalMs);
    expect(banner()!.querySelector("strong")!.textContent).toContain("1.2.0");
    await advance(checkIntervalMs);
    expect(banner()!.querySelector("strong")!.textContent).toContain("1.2.0");
    await advance(checkIntervalMs);
    expect(banner()!.querySelector("strong")!.textContent).toContain("1.3.0");
  });

  it("a failed check shows nothing", async () => {
    world.checks = [new Error("Could not fetch a valid release JSON from the remote")];
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    expect(banner()).toBeNull();
  });

  it("stops both timers with the banner and drops an answer that comes after it", async () => {
    let answer: (v: unknown) => void = () => undefined;
    world.host = installFakeHost({ "plugin:updater|check": () => new Promise((r) => (answer = r)) });
    const view = render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    view.unmount();
    answer(offer("1.2.0"));
    await flush();
    await advance(checkIntervalMs * 2);
    expect(world.host.names().filter((n) => n === "plugin:updater|check")).toHaveLength(1);
    expect(banner()).toBeNull();
  });
});

describe("Later", () => {
  it("hides that version only; a newer one shows again", async () => {
    world.checks = [offer("1.2.0"), offer("1.2.0"), offer("1.3.0")];
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    await click("Later");
    expect(banner()).toBeNull();
    await advance(checkIntervalMs);
    expect(banner()).toBeNull();
    await advance(checkIntervalMs);
    expect(banner()!.querySelector("strong")!.textContent).toBe("Pelmora 1.3.0 is available");
  });

  it("is forgotten by a new banner, which checks again after 4 s", async () => {
    world.checks = [offer("1.2.0")];
    const first = render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    await click("Later");
    first.unmount();
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
    expect(banner()!.querySelector("strong")!.textContent).toContain("1.2.0");
  });
});

describe("Update", () => {
  async function shown(version = "1.2.0") {
    world.checks = [offer(version)];
    render(<UpdateBanner />);
    await advance(firstCheckDelayMs);
  }
  const send = (e: unknown) => act(() => world.install!.send(e));

  it("follows the download, installs, then asks for the restart", async () => {
    await shown();
    await click("Update");
    expect(world.host.calls.find((c) => c.cmd === "plugin:updater|download_and_install")!.args.rid).toBe(7);
    await send({ event: "Started", data: { contentLength: 1000 } });
    expect(buttons()).toEqual(["Later", "Update"]);
    await send({ event: "Progress", data: { chunkLength: 125 } });
    expect(line()).toBe("Downloading… 13%");
    expect(document.querySelector(".app-update-actions")).toBeNull();
    await send({ event: "Progress", data: { chunkLength: 875 } });
    expect(line()).toBe("Downloading… 100%");
    await send({ event: "Finished" });
    expect(line()).toBe(en.installing);
    expect(count("plugin:process|restart")).toBe(0);
    await act(async () => world.install!.resolve());
    await flush();
    expect(count("plugin:process|restart")).toBe(1);
  });

  it("shows 0 without an announced size, and 100 past the announced one", async () => {
    await shown();
    await click("Update");
    await send({ event: "Started", data: { contentLength: null } });
    await send({ event: "Progress", data: { chunkLength: 5000 } });
    expect(line()).toBe("Downloading… 0%");
    await send({ event: "Finished" });
    expect(line()).toBe("Installing…");
    cleanup();

    await shown();
    await click("Update");
    await send({ event: "Started", data: { contentLength: 100 } });
    await send({ event: "Progress", data: { chunkLength: 150 } });
    expect(line()).toBe("Downloading… 100%");
  });

  it("a failed install shows the failed text and both buttons; Update starts again from 0%", async () => {
    await shown();
    await click("Update");
    await send({ event: "Started", data: { contentLength: 200 } });
    await send({ event: "Progress", data: { chunkLength: 150 } });
    await act(async () => world.install!.reject("The signature verification failed"));
    await flush();
    expect(line()).toBe(en.failed);
    expect(buttons()).toEqual(["Later", "Update"]);
    await click("Update");
    expect(line()).toBe(en.text);
    await send({ event: "Started", data: { contentLength: 200 } });
    await send({ event: "Progress", data: { chunkLength: 1 } });
    expect(line()).toBe("Downloading… 1%");
  });

  it("a failed restart counts as a failed update", async () => {
    world.restartFails = true;
    await shown();
    await click("Update");
    await send({ event: "Finished" });
    await act(async () => world.install!.resolve());
    await flush();
    expect(line()).toBe(en.failed);
    expect(buttons()).toEqual(["Later", "Update"]);
  });

  it("a second press before the first event starts nothing more", async () => {
    await shown();
    await click("Update");
    await click("Update");
    expect(count("plugin:updater|download_and_install")).toBe(1);
  });
});

describe("downloadPercent", () => {
  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [0, 1000, 0],
    [5, 1000, 1], // 0.5 rounds up
    [4, 1000, 0],
    [125, 1000, 13], // 12.5 rounds up
    [1, 3, 33],
    [2, 3, 67],
    [999, 1000, 100],
    [1000, 1000, 100],
    [1500, 1000, 100],
  ])("%d of %d is %d percent", (received, total, percent) => {
    expect(downloadPercent(received, total)).toBe(percent);
  });
});

describe("texts", () => {
  it("come in the interface's language, picked when it loads", async () => {
    localStorage.setItem("pel-lang", "fr");
    vi.resetModules();
    const { UpdateBanner: FrenchBanner } = await import("./UpdateBanner");
    world.checks = [offer("1.2.0")];
    render(<FrenchBanner />);
    await advance(firstCheckDelayMs);
    expect(banner()!.querySelector("strong")!.textContent).toBe("Pelmora 1.2.0 est disponible");
    expect(buttons()).toEqual(["Plus tard", "Mettre à jour"]);
    await click("Mettre à jour");
    await act(() => world.install!.send({ event: "Started", data: { contentLength: 4 } }));
    await act(() => world.install!.send({ event: "Progress", data: { chunkLength: 1 } }));
    expect(line()).toBe("Téléchargement… 25 %");
    localStorage.removeItem("pel-lang");
  });
});
