import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { platformAdapter } from "./platformAdapter";
import { serviceBaseUrl } from "./serviceBase";
import { installFakeHost, removeFakeHost } from "./testing/fakeHost";
import { externalLinkTarget, interceptLinkClick, menuEventName, UiBootstrap } from "./uiBootstrap";

function bootHost() {
  return installFakeHost({
    "plugin:window|set_theme": () => null,
    set_menu_lang: () => null,
    "plugin:opener|open_url": () => null,
    log_js: () => null,
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.clear();
});
afterEach(() => {
  document.removeEventListener("click", interceptLinkClick);
  removeFakeHost();
  vi.restoreAllMocks();
});

describe("UiBootstrap", () => {
  it("applies preferences, listens to the menu, installs the adapter, then renders into the root", async () => {
    const host = bootHost();
    let seen: { calls: string[]; base: string; settings: boolean; root: string } | null = null;
    UiBootstrap((root) => {
      seen = { calls: host.names(), base: platformAdapter.base, settings: platformAdapter.settings !== null, root: root.id };
    });
    expect(seen).toEqual({
      calls: ["plugin:window|set_theme", "set_menu_lang", "plugin:event|listen"],
      base: serviceBaseUrl,
      settings: true,
      root: "root",
    });
    expect(document.documentElement.getAttribute("data-theme")).toMatch(/^(light|dark)$/);
    // all eight fields are the desktop ones
    expect(platformAdapter.token).toBeTypeOf("function");
    expect(platformAdapter.saveFile).toBeTypeOf("function");
    expect(platformAdapter.readClipboard).toBeTypeOf("function");
    expect(platformAdapter.dragOut).not.toBeNull();
    expect(host.calls.find((c) => c.cmd === "plugin:event|listen")?.args).toMatchObject({ event: "menu", target: { kind: "Any" } });
  });

  it("turns the native menu event into window events", async () => {
    const host = bootHost();
    UiBootstrap(() => undefined);
    await new Promise((r) => setTimeout(r, 0));
    const got: string[] = [];
    const onNew = () => got.push("pel:new");
    const onSide = () => got.push("pel:sidebar");
    window.addEventListener("pel:new", onNew);
    window.addEventListener("pel:sidebar", onSide);
    for (const payload of ["new", "sidebar", "toggle", null]) host.emitEvent("menu", payload);
    window.removeEventListener("pel:new", onNew);
    window.removeEventListener("pel:sidebar", onSide);
    expect(got).toEqual(["pel:new", "pel:sidebar", "pel:sidebar", "pel:sidebar"]);
  });

  it.each([
    ["new", "pel:new"],
    ["sidebar", "pel:sidebar"],
    ["New", "pel:sidebar"],
    [undefined, "pel:sidebar"],
  ])("menu payload %j raises %s", (payload, name) => {
    expect(menuEventName(payload)).toBe(name);
  });
});

describe("link interception", () => {
  const base = "https://svc.test";

  function click(html: string, selector = "a"): { prevented: boolean; opened: string[] } {
    const host = bootHost();
    document.body.innerHTML = html;
    document.addEventListener("click", interceptLinkClick);
    const target = document.querySelector(selector)!;
    const e = new MouseEvent("click", { bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    document.removeEventListener("click", interceptLinkClick);
    return { prevented: e.defaultPrevented, opened: host.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url) };
  }

  it.each([
    ["an in-page hash", '<a href="#stats">x</a>', null],
    ["a relative path", '<a href="/connected">x</a>', `${base}/connected`],
    ["a relative path with a query", '<a href="/fr/connecte?app=desktop">x</a>', `${base}/fr/connecte?app=desktop`],
    ["an absolute address", '<a href="https://webflow.com/dashboard?x=1">x</a>', "https://webflow.com/dashboard?x=1"],
    ["a download link", '<a href="blob:abc" download="qr.png">x</a>', null],
    ["a link without an address", "<a>x</a>", null],
    ["no link", "<span>x</span>", null],
  ])("for %s", (_, html, expected) => {
    const el = document.createElement("div");
    el.innerHTML = html;
    expect(externalLinkTarget(el.firstElementChild, base)).toBe(expected);
  });

  it("opens a relative link at the service and keeps the window on the interface", () => {
    const r = click('<a href="/connected"><span class="inner">x</span></a>', ".inner");
    expect(r.prevented).toBe(true);
    expect(r.opened).toEqual([`${serviceBaseUrl}/connected`]);
  });

  it("leaves a click that was already handled alone: one opening per click", () => {
    const host = bootHost();
    document.body.innerHTML = '<a href="https://webflow.com/dashboard" target="_blank">x</a>';
    // as the host's link script does for a new-window link, before this handler
    const hostScript = (e: Event) => e.preventDefault();
    document.addEventListener("click", hostScript);
    document.addEventListener("click", interceptLinkClick);
    document.querySelector("a")!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    document.removeEventListener("click", hostScript);
    expect(host.calls.filter((c) => c.cmd === "plugin:opener|open_url")).toEqual([]);
  });

  it("leaves hash links and download links to the page", () => {
    expect(click('<a href="#sites">x</a>')).toEqual({ prevented: false, opened: [] });
    expect(click('<a href="blob:x" download>x</a>')).toEqual({ prevented: false, opened: [] });
  });
});
