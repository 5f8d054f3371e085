import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountSummary, SiteDetail } from "./foundation/account/records";
import { dictionaries, type Lang } from "./foundation/dictionaries";
import { account, fail, installService, ok, siteSummary, type Service } from "./app-shell/testing";
import { Dashboard } from "./dashboard";

// The whole dashboard, every real page, against a fake service: what the
// pages tell of one site agrees, whichever page learnt it.

const summary: AccountSummary = {
  account,
  sites: [siteSummary("ok", { name: "Studio" }), siteSummary("gone", { name: "Atelier Nord" })],
};

const detail = (id: string): SiteDetail => ({
  id,
  role: "owner",
  collection: { slug: "qr" },
  domain: id + ".test",
  domains: [id + ".test"],
  countScans: true,
  library: { templates: [], defaultTemplateId: "", customStyles: {}, logos: {} },
});

let service: Service;

beforeEach(() => {
  localStorage.clear();
  service = installService({
    "GET ": () => ok(summary),
    "GET /site": (call) => {
      const id = new URLSearchParams(call.path.split("?")[1]).get("site")!;
      return id === "gone" ? fail(409, "reconnect_required") : ok(detail(id));
    },
    "GET /connections": () => ok({ connections: [], current: null, legacy: 0 }),
    "GET /qrcodes": () => ok([]),
    "GET /stats": () => ok({ days: [], sites: [] }),
  });
  vi.spyOn(window, "scrollTo").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  history.replaceState(null, "", "/index.html");
});

async function settle() {
  for (let i = 0; i < 6; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

async function openAt(hash: string, lang: Lang) {
  history.replaceState(null, "", "/index.html" + hash);
  render(<Dashboard lang={lang} summary={summary} />);
  await settle();
}

async function openFromAccountMenu(label: string) {
  fireEvent.click(document.querySelector(".qd-acct-btn")!);
  const item = Array.from(document.querySelectorAll(".qd-acct-pop [role=menuitem]")).find((b) => b.textContent === label)!;
  fireEvent.click(item);
  await settle();
}

const cardStatus = (title: string) => {
  const card = Array.from(document.querySelectorAll(".qd-site")).find((c) => c.querySelector("h3")?.textContent === title)!;
  const pill = card.querySelector(".qd-status")!;
  return [pill.textContent, pill.className];
};
const webflowRows = () =>
  Array.from(document.querySelectorAll(".qd-int-row")).map((r) => [r.querySelector("strong")!.textContent, r.querySelector(".qd-status")!.textContent, r.querySelector(".qd-status")!.className]);
async function switcherOptions() {
  fireEvent.click(document.querySelector(".qd-ws-btn")!);
  await settle();
  const options = Array.from(document.querySelectorAll(".qd-ws-pop [role=option]")).map((o) => [
    o.querySelector(".qd-space-name")!.textContent,
    o.querySelector(".qd-space-off")?.textContent ?? null,
  ]);
  fireEvent.click(document.querySelector(".qd-ws-btn")!);
  return options;
}
const detailRequests = () => service.calls.filter((c) => c.method === "GET" && c.path.startsWith("/site?")).map((c) => c.path);

describe("a site whose access expired", () => {
  it.each(["en", "fr"] as const)("reads as such on the sites page, the connected tools page and in the switcher alike (%s)", async (lang) => {
    const t = dictionaries[lang];
    await openAt("#sites", lang);
    expect(cardStatus("Atelier Nord")).toEqual([t.disconnected, "qd-status is-off"]);
    expect(cardStatus("Studio")).toEqual([t.connected, "qd-status is-on"]);
    const asked = detailRequests();
    expect(asked).toEqual(["/site?site=ok", "/site?site=gone"]);

    await openFromAccountMenu(t.nav.integrations);
    expect(webflowRows()).toEqual([
      ["Studio", t.connected, "qd-status is-on"],
      ["Atelier Nord", t.disconnected, "qd-status is-off"],
    ]);
    expect(await switcherOptions()).toEqual([
      ["Studio", null],
      ["Atelier Nord", t.disconnected],
    ]);
    // told from what the sites page learnt: nothing more asked
    expect(detailRequests()).toEqual(asked);
  });

  it("is told as connected where nothing has asked for its detail, and nothing asks for it", async () => {
    await openAt("#integrations", "en");
    expect(webflowRows().map((r) => r[1])).toEqual(["Connected", "Connected"]);
    expect((await switcherOptions()).map((o) => o[1])).toEqual([null, null]);
    expect(detailRequests()).not.toContain("/site?site=gone");
  });
});
