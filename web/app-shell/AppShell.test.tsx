import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Account, AccountSummary, SiteDetail, SiteSummary } from "../foundation/account/records";
import { en } from "../foundation/dictionaries/en";
import { fr } from "../foundation/dictionaries/fr";
import type { SettingsService } from "../foundation/platformAdapter";
import { useEffect } from "preact/hooks";
import { allTabs, useAppContext, type AppContextValue, type TabId } from "./appContext";
import type { PageTable } from "./AppShell";
import { SiteGate } from "./site";
import { SpaceMark } from "./WorkspaceSwitcher";
import { BASE, installService, siteSummary, type Answer, type Service } from "./testing";

// The shell against a fake web service behind the platform adapter. The pages
// are probes that show which tab is mounted and keep the context they read.

const probe = vi.hoisted(() => ({
  ctx: null as unknown as AppContextValue,
  renders: 0,
  mounts: [] as string[],
}));

const probePage = (tab: string) => () => {
  probe.ctx = useAppContext();
  probe.renders++;
  useEffect(() => {
    probe.mounts.push(tab);
  }, []);
  return <div class="qd-page" data-page={tab} />;
};
const pages = Object.fromEntries(allTabs.map((t) => [t, probePage(t)])) as unknown as PageTable;

const account: Account = { firstName: "Ada", lastName: "Lovelace", email: "ada@example.test", createdAt: "2024-01-02T00:00:00Z", sessions: 1 };
const site = (id: string, fields: Partial<SiteSummary> = {}): SiteSummary => siteSummary(id, { name: "Site " + id, ...fields });

const detail = (id: string): SiteDetail => ({
  id,
  role: "owner",
  domain: null,
  domains: ["a.test"],
  countScans: true,
  library: { templates: [], defaultTemplateId: "", customStyles: {}, logos: {} },
});

interface World {
  summary: AccountSummary;
  accountAnswer: () => Answer | Promise<Answer>;
  detailAnswer: (id: string) => Answer | Promise<Answer>;
  sessionAnswer: Answer;
  theme: string[];
  langs: string[];
}
let world: World;

let service: Service;

const settings: SettingsService = {
  theme: () => "light",
  lang: () => "en",
  setTheme: (c) => world.theme.push(c),
  setLang: (c) => world.langs.push(c),
};

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-side");
  history.replaceState(null, "", "/index.html");
  probe.renders = 0;
  probe.mounts = [];
  world = {
    summary: { account, sites: [site("a"), site("b")] },
    accountAnswer: () => ({ status: 200, body: world.summary }),
    detailAnswer: (id) => ({ status: 200, body: detail(id) }),
    sessionAnswer: { status: 200, body: {} },
    theme: [],
    langs: [],
  };
  service = installService(
    {
      "GET ": () => world.accountAnswer(),
      "GET /site": (call) => world.detailAnswer(new URLSearchParams(call.path.split("?")[1]).get("site")!),
      "POST /session": () => world.sessionAnswer,
    },
    { token: null, settings },
  );
  vi.spyOn(window, "scrollTo").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

async function mount(lang: "en" | "fr" = "en", table: PageTable = pages) {
  const { DashboardRoot } = await import("./AppShell");
  // the sign-in gate's load of the account, handed to the shell
  const view = render(<DashboardRoot lang={lang} summary={world.summary} variant="app" pages={table} />);
  await settle();
  return view;
}

const page = () => document.querySelector("[data-page]")?.getAttribute("data-page");
const navLink = (tab: TabId) => document.querySelector(`.qd-nav a[href="#${tab}"]`) as HTMLAnchorElement;
const key = (k: string, mods: KeyboardEventInit = {}, target: EventTarget = window) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods }));
  });
const raise = (name: string) =>
  act(() => {
    window.dispatchEvent(new Event(name));
  });
const hashTo = (hash: string) =>
  act(() => {
    history.replaceState(null, "", hash);
    window.dispatchEvent(new HashChangeEvent("hashchange"));
  });
const button = (text: string) =>
  Array.from(document.querySelectorAll("button")).find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

describe("tabs and the location hash", () => {
  it.each([
    { hash: "#stats", want: "stats" },
    { hash: "#profile", want: "profile" },
    { hash: "#nothing", want: "qrcodes" },
    { hash: "", want: "qrcodes" },
  ])("starting at '$hash' opens $want and leaves the address alone", async ({ hash, want }) => {
    history.replaceState(null, "", "/index.html" + hash);
    await mount();
    expect(page()).toBe(want);
    expect(location.hash).toBe(hash);
    expect(probe.mounts).toEqual([want]);
  });

  // (happy-dom raises "hashchange" after replaceState, which browsers do not; the end-to-end test checks that)
  it("a navigation link changes the address without a history entry and scrolls to the top", async () => {
    await mount();
    const entries = history.length;
    const link = navLink("overview");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(() => {
      link.dispatchEvent(click);
    });
    await settle();
    expect(click.defaultPrevented).toBe(true);
    expect(page()).toBe("overview");
    expect(location.hash).toBe("#overview");
    expect(history.length).toBe(entries);
    expect(window.scrollTo).toHaveBeenCalledWith({ top: 0, behavior: "smooth" });
    expect(navLink("overview").classList.contains("is-active")).toBe(true);
    expect(navLink("overview").getAttribute("aria-current")).toBe("page");
    expect(navLink("qrcodes").classList.contains("is-active")).toBe(false);
  });

  it("the sidebar lists QR codes, overview and statistics in that order", async () => {
    await mount();
    const links = Array.from(document.querySelectorAll(".qd-nav a")).map((a) => [a.getAttribute("href"), a.textContent]);
    expect(links).toEqual([
      ["#qrcodes", en.nav.qrcodes],
      ["#overview", en.nav.overview],
      ["#stats", en.nav.stats],
    ]);
    expect(document.querySelector(".qd-nav")?.getAttribute("aria-label")).toBe(en.menu);
  });

  it("a hashchange switches the page and keeps the hand-over; a plain go drops it", async () => {
    await mount();
    await key("n", { ctrlKey: true });
    expect(probe.ctx.focus).toEqual({ create: true });
    await hashTo("#stats");
    expect(page()).toBe("stats");
    expect(probe.ctx.focus).toEqual({ create: true });
    await hashTo("#bogus");
    expect(page()).toBe("qrcodes");
    await act(() => probe.ctx.go("overview"));
    expect(probe.ctx.focus).toBeNull();
    await act(() => probe.ctx.go("stats", { slug: "menu" }));
    expect(probe.ctx.focus).toEqual({ slug: "menu" });
    await act(() => probe.ctx.clearFocus());
    expect(probe.ctx.focus).toBeNull();
  });

  it("changing the tab unmounts the previous page", async () => {
    await mount();
    await act(() => probe.ctx.go("stats"));
    await act(() => probe.ctx.go("qrcodes"));
    expect(probe.mounts).toEqual(["qrcodes", "stats", "qrcodes"]);
    expect(document.querySelectorAll("[data-page]")).toHaveLength(1);
  });
});

describe("account load", () => {
  const accountRequests = () => service.calls.filter((r) => r.path === "");

  it("takes the gate's load: names the own hosted space, keeps the service's order, gives the account and the connect address, asks for no account", async () => {
    world.summary = {
      account: { ...account, firstName: "Augusta" },
      sites: [site("w", { name: "Shop" }), site("h", { name: "h-1", hosted: true }), site("s", { name: "Theirs", hosted: true, shared: true })],
    };
    await mount("fr");
    expect(probe.ctx.sites?.map((s) => s.name)).toEqual(["Shop", "Mes QR codes (Pelmora)", "Theirs"]);
    expect(probe.ctx.account.firstName).toBe("Augusta");
    expect(probe.ctx.authUrl).toBe(BASE + "/auth?intent=login&lang=fr");
    expect(probe.ctx.app).toBe(true);
    expect(accountRequests()).toHaveLength(0);
  });

  it.each([
    { name: "the stored site when connected", sites: [site("a"), site("b")], stored: "b", want: "b" },
    { name: "the first connected when the stored one is disconnected", sites: [site("a", { connected: false }), site("b"), site("c")], stored: "a", want: "b" },
    { name: "the first site when none is connected", sites: [site("a", { connected: false }), site("b", { connected: false })], stored: null, want: "a" },
    { name: "none without sites", sites: [], stored: "a", want: null },
  ])("selects $name, without writing it back", async ({ sites, stored, want }) => {
    world.summary = { account, sites };
    if (stored) localStorage.setItem("pel-account-site", stored);
    await mount();
    expect(probe.ctx.siteId).toBe(want);
    expect(localStorage.getItem("pel-account-site")).toBe(stored);
  });

  it("a reload keeps the selected site while it is listed, even disconnected", async () => {
    await mount();
    await act(() => probe.ctx.setSiteId("b"));
    expect(localStorage.getItem("pel-account-site")).toBe("b");
    world.summary = { account, sites: [site("a"), site("b", { connected: false })] };
    await act(() => probe.ctx.reload());
    expect(probe.ctx.siteId).toBe("b");
    world.summary = { account, sites: [site("c"), site("a")] };
    localStorage.setItem("pel-account-site", "zz");
    await act(() => probe.ctx.reload());
    expect(probe.ctx.siteId).toBe("c");
    expect(accountRequests()).toHaveLength(2);
  });

  it("the first render has the sites and the selected site, so the page's first requests need not wait", async () => {
    const first: Pick<AppContextValue, "sites" | "siteId">[] = [];
    const FirstSeen = () => {
      const { sites, siteId } = useAppContext();
      if (first.length === 0) first.push({ sites, siteId });
      return <div data-page="qrcodes" />;
    };
    localStorage.setItem("pel-account-site", "b");
    await mount("en", { ...pages, qrcodes: FirstSeen });
    expect(first.map((c) => [c.sites?.map((s) => s.id), c.siteId])).toEqual([[["a", "b"], "b"]]);
    const ws = document.querySelector(".qd-ws-btn") as HTMLButtonElement;
    expect(ws.disabled).toBe(false);
    expect(ws.querySelector(".qd-ws-name")?.textContent).toBe("Site b");
  });

  it.each([
    { name: "no answer", a: "network" as Answer, restarts: 0 },
    { name: "a server error", a: { status: 500 } as Answer, restarts: 0 },
    { name: "a 401", a: { status: 401, body: { error: "unauthorized" } } as Answer, restarts: 1 },
  ])("$name on a later load of an account without sites leaves the list empty", async ({ a, restarts }) => {
    world.summary = { account, sites: [] };
    await mount();
    world.accountAnswer = () => a;
    await act(() => probe.ctx.reload());
    expect(probe.ctx.sites).toEqual([]);
    expect(probe.ctx.siteId).toBeNull();
    expect(service.restart).toHaveBeenCalledTimes(restarts);
    expect(document.querySelector(".qd-toast")).toBeNull();
  });

  it.each([
    { lang: "en" as const, a: { status: 500 } as Answer, shown: en.errors.default, retry: en.retry, none: en.noSitesTitle },
    { lang: "fr" as const, a: "network" as Answer, shown: fr.errors.network_error, retry: fr.retry, none: fr.noSitesTitle },
  ])("a failed load that leaves no site is shown as the failure with Try again, not as an account without sites ($lang)", async ({ lang, a, shown, retry, none }) => {
    // the real gate, as the QR codes page wraps its content in it
    const gated = () => {
      probe.ctx = useAppContext();
      return <SiteGate needDomain={false}>{(d) => <div data-page="gated">{d.id}</div>}</SiteGate>;
    };
    const sites = world.summary.sites;
    world.summary = { account, sites: [] };
    world.detailAnswer = (id) => ({ status: 200, body: { ...detail(id), collection: { slug: "qr-codes" } } });
    await mount(lang, { ...pages, qrcodes: gated });
    world.accountAnswer = () => a;
    await act(() => probe.ctx.reload());
    await settle();
    const empty = () => document.querySelector(".qd-main .qd-empty");
    expect(empty()?.querySelector(".qd-empty-title")?.textContent).toBe(shown);
    expect(document.body.textContent).not.toContain(none);
    expect(document.querySelector(".qd-toast")).toBeNull();
    // a second failure stays the failure
    fireEvent.click(button(retry));
    await settle();
    expect(empty()?.querySelector(".qd-empty-title")?.textContent).toBe(shown);
    world.accountAnswer = () => ({ status: 200, body: { account, sites } });
    fireEvent.click(button(retry));
    await settle();
    expect(accountRequests()).toHaveLength(3);
    expect(document.querySelector("[data-page=gated]")?.textContent).toBe("a");
    expect(empty()).toBeNull();
  });

  it("the context carries the last load's failure until a load succeeds", async () => {
    const sites = world.summary.sites;
    world.summary = { account, sites: [] };
    await mount();
    world.accountAnswer = () => ({ status: 503 });
    await act(() => probe.ctx.reload());
    expect(probe.ctx.sites).toEqual([]);
    expect(probe.ctx.loadFailure?.error).toMatchObject({ status: 503 });
    world.accountAnswer = () => ({ status: 200, body: { account, sites } });
    await act(() => probe.ctx.reload());
    expect(probe.ctx.loadFailure).toBeNull();
    world.accountAnswer = () => "network";
    await act(() => probe.ctx.reload());
    expect(probe.ctx.sites?.map((s) => s.id)).toEqual(["a", "b"]);
    expect(probe.ctx.loadFailure?.error).toMatchObject({ status: 0 });
  });

  it("a failed later load keeps the previous sites and selection", async () => {
    await mount();
    world.accountAnswer = () => ({ status: 502 });
    await act(() => probe.ctx.reload());
    expect(probe.ctx.sites?.map((s) => s.id)).toEqual(["a", "b"]);
    expect(probe.ctx.siteId).toBe("a");
  });
});

describe("site details", () => {
  it("two pages asking at once share one request; a failure is asked again; a forced call always asks", async () => {
    await mount();
    const detailRequests = () => service.calls.filter((r) => r.path.startsWith("/site?"));
    const [one, two] = await Promise.all([probe.ctx.siteDetail("a b"), probe.ctx.siteDetail("a b")]);
    expect(one).toBe(two);
    expect(detailRequests().map((r) => r.path)).toEqual(["/site?site=a%20b"]);

    world.detailAnswer = () => ({ status: 500, body: { error: "server_error" } });
    await expect(probe.ctx.siteDetail("b")).rejects.toMatchObject({ status: 500 });
    world.detailAnswer = (id) => ({ status: 200, body: detail(id) });
    await expect(probe.ctx.siteDetail("b")).resolves.toMatchObject({ id: "b" });
    await probe.ctx.siteDetail("a b", true);
    expect(detailRequests()).toHaveLength(4);
  });

  it("a patch merges into the cached detail and renders the page again; the operations keep their identity", async () => {
    await mount();
    const before = probe.ctx;
    await probe.ctx.siteDetail("a");
    const renders = probe.renders;
    await act(() => probe.ctx.patchSiteDetail("a", { domain: "a.test" }));
    expect(probe.renders).toBeGreaterThan(renders);
    expect(await probe.ctx.siteDetail("a")).toMatchObject({ domain: "a.test", domains: ["a.test"], role: "owner" });
    expect(service.calls.filter((r) => r.path.startsWith("/site?"))).toHaveLength(1);
    await act(() => probe.ctx.go("stats"));
    for (const op of ["reload", "setSiteId", "siteDetail", "patchSiteDetail", "go"] as const) {
      expect(probe.ctx[op]).toBe(before[op]);
    }
  });
});

describe("sidebar width", () => {
  it("starts wide, sets data-side and pel-side, and flips by the button, Ctrl+\\ and pel:sidebar", async () => {
    await mount();
    const root = document.documentElement;
    const shell = document.querySelector(".qd-shell")!;
    expect(root.getAttribute("data-side")).toBe("wide");
    expect(localStorage.getItem("pel-side")).toBe("wide");
    expect(shell.className).toBe("qd-shell is-app");
    const toggle = document.querySelector(".qd-side-toggle") as HTMLButtonElement;
    expect(toggle.getAttribute("aria-label")).toBe(en.sideNarrow);
    expect(toggle.title).toBe(en.sideNarrow + " (Ctrl+\\)");

    await act(() => {
      fireEvent.click(toggle);
    });
    expect(root.getAttribute("data-side")).toBe("narrow");
    expect(localStorage.getItem("pel-side")).toBe("narrow");
    expect(shell.classList.contains("is-narrow")).toBe(true);
    expect(toggle.getAttribute("aria-label")).toBe(en.sideWiden);
    expect((document.querySelector(".qd-side-new") as HTMLElement).title).toBe(en.newQr);
    expect(navLink("stats").title).toBe(en.nav.stats);

    await key("\\", { ctrlKey: true });
    expect(root.getAttribute("data-side")).toBe("wide");
    await key("\\", { ctrlKey: true, shiftKey: true });
    await key("\\", { metaKey: true, altKey: true });
    expect(root.getAttribute("data-side")).toBe("wide");
    await raise("pel:sidebar");
    expect(root.getAttribute("data-side")).toBe("narrow");
  });

  it("a stored narrow choice is used at start; any other value starts wide", async () => {
    localStorage.setItem("pel-side", "narrow");
    const first = await mount();
    expect(document.documentElement.getAttribute("data-side")).toBe("narrow");
    first.unmount();
    localStorage.setItem("pel-side", "Narrow");
    await mount();
    expect(document.documentElement.getAttribute("data-side")).toBe("wide");
  });

  it("a failing storage starts wide and the toggle still works", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await mount();
    expect(document.documentElement.getAttribute("data-side")).toBe("wide");
    await raise("pel:sidebar");
    expect(document.documentElement.getAttribute("data-side")).toBe("narrow");
    await act(() => probe.ctx.setSiteId("b"));
    expect(probe.ctx.siteId).toBe("b");
  });

  it("stops listening once unmounted", async () => {
    const added = vi.spyOn(window, "addEventListener");
    const removed = vi.spyOn(window, "removeEventListener");
    const view = await mount();
    view.unmount();
    // a leaked key listener would still take these keys from the page
    for (const k of ["n", "\\"]) {
      const e = new KeyboardEvent("keydown", { key: k, ctrlKey: true, bubbles: true, cancelable: true });
      await act(() => {
        window.dispatchEvent(e);
      });
      expect(e.defaultPrevented).toBe(false);
    }
    const shellEvents = ["hashchange", "keydown", "pel:new", "pel:sidebar"];
    const pairs = (spy: typeof added) => spy.mock.calls.filter(([type]) => shellEvents.includes(type)).map(([type, fn]) => [type, fn]);
    expect(pairs(added).length).toBeGreaterThanOrEqual(shellEvents.length);
    for (const pair of pairs(added)) expect(pairs(removed)).toContainEqual(pair);
  });
});

describe("new QR code", () => {
  it("Ctrl+N in a text field opens the QR codes page with a new editor and takes the key from the page", async () => {
    history.replaceState(null, "", "/index.html#overview");
    await mount();
    const field = document.createElement("input");
    document.body.append(field);
    field.focus();
    const e = new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true, cancelable: true });
    await act(() => {
      field.dispatchEvent(e);
    });
    expect(e.defaultPrevented).toBe(true);
    expect(page()).toBe("qrcodes");
    expect(location.hash).toBe("#qrcodes");
    expect(probe.ctx.focus).toEqual({ create: true });
    field.remove();
  });

  it.each([
    { name: "Ctrl+Shift+N", mods: { ctrlKey: true, shiftKey: true } },
    { name: "Ctrl+Alt+N", mods: { ctrlKey: true, altKey: true } },
    { name: "N alone", mods: {} },
  ])("$name does nothing", async ({ mods }) => {
    history.replaceState(null, "", "/index.html#stats");
    await mount();
    const e = new KeyboardEvent("keydown", { key: "N", bubbles: true, cancelable: true, ...mods });
    await act(() => {
      window.dispatchEvent(e);
    });
    expect(e.defaultPrevented).toBe(false);
    expect(page()).toBe("stats");
    expect(probe.ctx.focus).toBeNull();
  });

  it("Cmd+N, pel:new and the sidebar button do the same", async () => {
    await mount();
    for (const act_ of [() => key("n", { metaKey: true }), () => raise("pel:new"), () => act(() => {
      fireEvent.click(document.querySelector(".qd-side-new")!);
    })]) {
      await act(() => probe.ctx.go("overview"));
      await act_();
      expect(page()).toBe("qrcodes");
      expect(probe.ctx.focus).toEqual({ create: true });
    }
    expect(document.querySelector(".qd-side-new kbd")?.textContent).toBe("Ctrl+N");
  });
});

describe("workspace switcher", () => {
  const openSwitcher = () => act(() => {
      fireEvent.click(document.querySelector(".qd-ws-btn")!);
    });
  const option = (name: string) =>
    Array.from(document.querySelectorAll(".qd-ws-pop [role=option]")).find((o) => o.textContent?.includes(name)) as HTMLElement;

  it("groups own and shared spaces, shows roles, and lists only connected ones", async () => {
    world.summary = {
      account,
      sites: [
        site("h", { hosted: true, name: "x" }),
        site("s1", { name: "Theirs", shared: true, role: "editor" }),
        site("off", { name: "Gone", connected: false }),
        site("s2", { name: "Nameless role", shared: true }),
        site("w", { name: null, shortName: "shop" }),
      ],
    };
    await mount();
    await openSwitcher();
    const groups = Array.from(document.querySelectorAll(".qd-ws-group")).map((g) => ({
      title: g.querySelector(".qd-side-title")?.textContent,
      items: Array.from(g.querySelectorAll("[role=option] .qd-space-text")).map((o) => o.textContent),
    }));
    expect(groups).toEqual([
      { title: en.spaces, items: [en.hostedName, "shop"] },
      { title: en.sharedWithMe, items: ["Theirs" + en.roles.editor, "Nameless role"] },
    ]);
    expect(option(en.hostedName).getAttribute("aria-selected")).toBe("true");
    expect(option(en.hostedName).querySelector(".qd-space-mark.is-hosted")?.textContent).toBe("M");
    expect(document.querySelector(".qd-ws-btn")?.getAttribute("title")).toBe(en.workspace + " · " + en.hostedName);
    cleanup();
    render(<SpaceMark space={site("e", { name: "\u{1F1EB}\u{1F1F7} Bistro" })} />);
    // the whole flag, not half of its first code unit
    expect(document.querySelector(".qd-space-mark")?.textContent).toBe("\u{1F1EB}\u{1F1F7}");
  });

  it.each([
    { from: "profile" as TabId, to: "qrcodes" },
    { from: "overview" as TabId, to: "qrcodes" },
    { from: "stats" as TabId, to: "stats" },
    { from: "qrcodes" as TabId, to: "qrcodes" },
  ])("picking a space on $from selects it and ends on $to", async ({ from, to }) => {
    await mount();
    await act(() => probe.ctx.go(from));
    await openSwitcher();
    await act(() => {
      fireEvent.click(option("Site b"));
    });
    expect(probe.ctx.siteId).toBe("b");
    expect(localStorage.getItem("pel-account-site")).toBe("b");
    expect(page()).toBe(to);
    expect(document.querySelector(".qd-ws-pop")).toBeNull();
  });

  it("is a list box of options in groups, one Tab stop, with the arrows inside and the connect item beside it", async () => {
    world.summary = { account, sites: [site("a", { name: "Site a" }), site("b", { name: "Site b" }), site("c", { name: "Site c", shared: true, role: "editor" })] };
    await mount();
    const trigger = document.querySelector(".qd-ws-btn") as HTMLElement;
    trigger.focus();
    await openSwitcher();
    const list = document.querySelector("[role=listbox]")!;
    // only groups and options inside; the separator and the connect item are outside the list
    const roles = Array.from(list.querySelectorAll("[role]")).map((el) => el.getAttribute("role"));
    expect(new Set(roles)).toEqual(new Set(["group", "option"]));
    expect(list.contains(button(en.addSite))).toBe(false);
    expect(Array.from(list.querySelectorAll("[role=group]")).map((g) => g.getAttribute("aria-labelledby") && document.getElementById(g.getAttribute("aria-labelledby")!)?.textContent)).toEqual([en.spaces, en.sharedWithMe]);
    expect(Array.from(list.querySelectorAll<HTMLElement>("[role=option]")).map((o) => o.tabIndex)).toEqual([0, -1, -1]);
    expect(document.activeElement).toBe(option("Site a"));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(option("Site c"));
    await act(() => {
      fireEvent.click(document.activeElement!);
    });
    expect(probe.ctx.siteId).toBe("c");
    expect(document.activeElement).toBe(trigger);
  });

  it("opens on the chosen site, and Tab from any option reaches the connect item", async () => {
    world.summary = { account, sites: [site("a", { name: "Site a" }), site("b", { name: "Site b" }), site("c", { name: "Site c" })] };
    localStorage.setItem("pel-account-site", "b");
    await mount();
    expect(probe.ctx.siteId).toBe("b");
    const trigger = document.querySelector(".qd-ws-btn") as HTMLElement;
    trigger.focus();
    await openSwitcher();
    expect(Array.from(document.querySelectorAll<HTMLElement>(".qd-ws-pop [role=option]")).map((o) => o.tabIndex)).toEqual([-1, 0, -1]);
    expect(document.activeElement).toBe(option("Site b"));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(option("Site a"));
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    await act(() => {
      document.activeElement!.dispatchEvent(tab);
    });
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(button(en.addSite));
    expect(document.querySelector(".qd-ws-pop")).not.toBeNull();
  });

  it.each([
    { lang: "en" as const, a: "network" as Answer, t: en, shown: en.errors.network_error },
    { lang: "fr" as const, a: { status: 503 } as Answer, t: fr, shown: fr.errors.default },
  ])("a failed load that leaves no site shows in the switcher as a failure with Try again, not as a placeholder ($lang)", async ({ lang, a, t, shown }) => {
    // the gate's load had no site; the later one fails
    const sites = world.summary.sites;
    world.summary = { account, sites: [] };
    await mount(lang);
    world.accountAnswer = () => a;
    await act(() => probe.ctx.reload());
    await settle();
    const ws = document.querySelector(".qd-ws-btn") as HTMLButtonElement;
    expect([ws.disabled, ws.querySelector(".qd-ws-name")?.textContent, ws.title]).toEqual([false, t.spacesNotLoaded, t.workspace + " · " + shown]);
    expect(ws.querySelector(".qd-space-mark.is-failed .qd-icon")).not.toBeNull();
    await openSwitcher();
    expect(document.querySelector(".qd-ws-pop .qd-ws-failure")?.textContent).toBe(shown);
    expect(document.activeElement).toBe(button(t.retry));
    // a second failure stays the failure
    fireEvent.click(button(t.retry));
    await settle();
    expect(ws.querySelector(".qd-ws-name")?.textContent).toBe(t.spacesNotLoaded);
    world.accountAnswer = () => ({ status: 200, body: { account, sites } });
    fireEvent.click(button(t.retry));
    await settle();
    expect(ws.querySelector(".qd-ws-name")?.textContent).toBe("Site a");
    expect(document.querySelector(".qd-ws-failure")).toBeNull();
    expect(option("Site b")).toBeDefined();
  });

  it("an account without a connected site says so rather than a placeholder", async () => {
    world.summary = { account, sites: [site("off", { connected: false })] };
    await mount();
    const ws = document.querySelector(".qd-ws-btn") as HTMLButtonElement;
    expect([ws.disabled, ws.querySelector(".qd-ws-name")?.textContent]).toEqual([false, en.connectSite]);
    await openSwitcher();
    expect(document.querySelector(".qd-ws-failure")).toBeNull();
    await act(() => {
      fireEvent.click(button(en.addSite));
    });
    expect(page()).toBe("sites");
  });

  it("the connect item opens the sites page", async () => {
    await mount();
    await openSwitcher();
    await act(() => {
      fireEvent.click(button(en.addSite));
    });
    expect(page()).toBe("sites");
  });
});

describe("account menu", () => {
  const openMenu = () => act(() => {
      fireEvent.click(document.querySelector(".qd-acct-btn")!);
    });

  it("leads to the account's pages and is highlighted on them only", async () => {
    await mount();
    const btn = document.querySelector(".qd-acct-btn")!;
    expect(btn.classList.contains("is-active")).toBe(false);
    for (const tab of ["profile", "sites", "integrations"] as const) {
      await openMenu();
      await act(() => {
      fireEvent.click(button(en.nav[tab]));
    });
      expect(page()).toBe(tab);
      expect(document.querySelector(".qd-acct-pop")).toBeNull();
      expect(btn.classList.contains("is-active")).toBe(true);
    }
    await act(() => probe.ctx.go("stats"));
    expect(btn.classList.contains("is-active")).toBe(false);
  });

  it("is a menu of items and checked items in labelled groups, moved through with the arrows", async () => {
    await mount();
    const trigger = document.querySelector(".qd-acct-btn") as HTMLElement;
    trigger.focus();
    await openMenu();
    const menu = document.querySelector("[role=menu]")!;
    const roles = new Set(Array.from(menu.querySelectorAll("[role]")).map((el) => el.getAttribute("role")));
    expect(roles).toEqual(new Set(["menuitem", "menuitemradio", "group", "separator"]));
    const groups = Array.from(menu.querySelectorAll("[role=group]")).map((g) => document.getElementById(g.getAttribute("aria-labelledby")!)?.textContent);
    expect(groups).toEqual([en.appearance, en.language]);
    const items = Array.from(menu.querySelectorAll<HTMLElement>("[role=menuitem], [role=menuitemradio]"));
    expect(items.every((i) => i.tabIndex === -1)).toBe(true);
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(button(en.signOut));
    // a language choice is reached without being chosen
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement?.getAttribute("role")).toBe("menuitemradio");
    expect(world.langs).toEqual([]);
    await act(() => {
      fireEvent.keyDown(document, { key: "Escape" });
    });
    expect(document.querySelector(".qd-acct-pop")).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("an account without names shows the address's local part", async () => {
    world.summary = { account: { ...account, firstName: null, lastName: "" }, sites: [] };
    await mount();
    await openMenu();
    expect(document.querySelector(".qd-acct-who")?.textContent).toBe("ada");
    expect(document.querySelector(".qd-acct-name")?.textContent).toBe("ada");
    expect(document.querySelector(".qd-acct-btn")?.getAttribute("title")).toBe("ada");
  });

  it("a theme applies at once and leaves the menu open; only another language reloads", async () => {
    await mount();
    await openMenu();
    const dark = document.querySelector(`[role=menuitemradio][aria-label="${en.themes.dark}"]`) as HTMLElement;
    expect(document.querySelector(`[role=menuitemradio][aria-label="${en.themes.light}"]`)?.getAttribute("aria-checked")).toBe("true");
    await act(() => {
      fireEvent.click(dark);
    });
    expect(world.theme).toEqual(["dark"]);
    expect(dark.getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector(".qd-acct-pop")).not.toBeNull();
    await act(() => {
      fireEvent.click(button("EN"));
    });
    expect(world.langs).toEqual([]);
    await act(() => {
      fireEvent.click(button("FR"));
    });
    expect(world.langs).toEqual(["fr"]);
  });

  it.each([
    { name: "answered", a: { status: 200, body: {} } as Answer },
    { name: "refused", a: { status: 500 } as Answer },
    { name: "unanswered", a: "network" as Answer },
  ])("sign-out ends the session on the service, then restarts ($name)", async ({ a }) => {
    world.sessionAnswer = a;
    await mount();
    await openMenu();
    await act(() => {
      fireEvent.click(button(en.signOut));
    });
    await settle();
    expect(service.calls.filter((r) => r.method === "POST")).toEqual([{ method: "POST", path: "/session" }]);
    expect(service.restart).toHaveBeenCalledTimes(1);
  });
});
