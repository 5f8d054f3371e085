import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { render as renderNow, type ComponentChildren } from "preact";
import { useMemo, useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ApiError } from "../../foundation/account/client";
import type { SiteDetail, SiteSummary } from "../../foundation/account/records";
import { I18nProvider } from "../../foundation/i18n";
import { installPlatformAdapter, platformAdapter } from "../../foundation/platformAdapter";
import { AppContext, type AppContextValue } from "../appContext";
import { installService, type Answer, type Service } from "../testing";
import { DomainChooser, SiteGate, SitePicker } from "./index";

// The gate inside a stand-in for the shell: a site-detail cache with the
// shell's rules (shared pending request, failure forgotten, force, patch that
// renders again), whose network side is a list of answers we control.

type Pending = { resolve: (d: SiteDetail) => void; reject: (e: unknown) => void };

interface World {
  sites: SiteSummary[] | null;
  siteId: string | null;
  /** Site ids fetched from the "service", in order. */
  fetched: string[];
  /** Every call of siteDetail with its force flag. */
  calls: [string, boolean][];
  /** Requests waiting for the test to answer them, in order. */
  waiting: Pending[];
  setSites: (s: SiteSummary[] | null) => void;
  setSiteId: (id: string | null) => void;
  patched: { id: string; fields: Partial<SiteDetail> }[];
}

const summary = (id: string, connected = true, name: string | null = "Site " + id): SiteSummary => ({
  id,
  name,
  connected,
  hosted: false,
  shared: false,
});

const detail = (id: string, over: Partial<SiteDetail> = {}): SiteDetail => ({
  id,
  role: "owner",
  designerUrl: "https://webflow.test/design/" + id,
  collection: { slug: "qr-codes" },
  domain: id + ".test",
  domains: [id + ".test", "www." + id + ".test"],
  countScans: true,
  library: { templates: [], defaultTemplateId: "", customStyles: {}, logos: {} },
  ...over,
});

let world: World;

function FakeShell({ children }: { children: ComponentChildren }) {
  const [sites, setSites] = useState<SiteSummary[] | null>(world.sites);
  const [siteId, setSiteId] = useState<string | null>(world.siteId);
  const [, setRenders] = useState(0);
  world.setSites = (s) => act(() => setSites(s));
  world.setSiteId = (id) => act(() => setSiteId(id));
  const cache = useMemo(() => new Map<string, Promise<SiteDetail>>(), []);
  const ops = useMemo(() => {
    const load = (id: string) => {
      world.fetched.push(id);
      const p = new Promise<SiteDetail>((resolve, reject) => world.waiting.push({ resolve, reject }));
      cache.set(id, p);
      p.catch(() => {
        if (cache.get(id) === p) cache.delete(id);
      });
      return p;
    };
    return {
      siteDetail: (id: string, force = false) => {
        world.calls.push([id, force]);
        return (!force && cache.get(id)) || load(id);
      },
      patchSiteDetail: (id: string, fields: Partial<SiteDetail>) => {
        world.patched.push({ id, fields });
        const c = cache.get(id);
        if (c) cache.set(id, c.then((d) => ({ ...d, ...fields })));
        setRenders((n) => n + 1);
      },
    };
  }, [cache]);
  const value: AppContextValue = {
    account: { email: "ada@example.test", createdAt: "2024-01-01T00:00:00Z", sessions: 1 },
    sites,
    loadFailure: null,
    reload: async () => {},
    siteId,
    setSiteId: (id) => setSiteId(id),
    siteDetail: ops.siteDetail,
    expiredSites: new Set(),
    patchSiteDetail: ops.patchSiteDetail,
    go: () => {},
    focus: null,
    clearFocus: () => {},
    authUrl: "https://svc.test/auth?intent=login&lang=en",
    app: true,
  };
  return (
    <I18nProvider lang="en">
      <AppContext.Provider value={value}>{children}</AppContext.Provider>
    </I18nProvider>
  );
}

function Page({ needDomain, skeleton = "qrpage" }: { needDomain?: boolean; skeleton?: "qrpage" | "stats" }) {
  return (
    <SiteGate needDomain={needDomain} skeleton={skeleton}>
      {(site) => (
        <div key={site.id} data-testid="page">
          codes of {site.id} on {site.domain ?? "-"}
        </div>
      )}
    </SiteGate>
  );
}

async function answer(value: SiteDetail | Error) {
  const next = world.waiting.shift();
  if (!next) throw new Error("no request is waiting");
  await act(async () => {
    if (value instanceof Error) next.reject(value);
    else next.resolve(value);
    await Promise.resolve();
  });
}

const page = () => screen.queryByTestId("page")?.textContent ?? null;

// The service side of the domain save, behind the platform adapter.
let putAnswers: Answer[];
let service: Service;
const savedAdapter = { ...platformAdapter };

beforeEach(() => {
  world = {
    sites: [summary("a"), summary("b")],
    siteId: "a",
    fetched: [],
    calls: [],
    waiting: [],
    setSites: () => {},
    setSiteId: () => {},
    patched: [],
  };
  putAnswers = [];
  service = installService({ "PUT /site": () => putAnswers.shift() ?? { status: 500, body: {} } }, { token: async () => "tok" });
});

afterEach(() => {
  cleanup();
  installPlatformAdapter(savedAdapter);
});

describe("SiteGate: what it shows", () => {
  it("shows the skeleton while the account loads, then while the first detail loads, then the page", async () => {
    world.sites = null;
    world.siteId = null;
    const { container } = render(<FakeShell><Page /></FakeShell>);
    expect(container.querySelector(".qd-page-skel[aria-busy='true']")).not.toBeNull();
    expect(world.fetched).toEqual([]);

    world.setSites([summary("a")]);
    world.setSiteId("a");
    expect(container.querySelector(".qd-page-skel")).not.toBeNull();
    expect(world.fetched).toEqual(["a"]);

    await answer(detail("a"));
    expect(page()).toBe("codes of a on a.test");
    expect(container.querySelector(".qd-skel")).toBeNull();
  });

  it("asks for the detail before the page is first painted, with the page's own first requests", () => {
    // outside act: what runs before the browser may paint, and nothing later
    const root = document.body.appendChild(document.createElement("div"));
    renderNow(<FakeShell><Page /></FakeShell>, root);
    expect(world.calls).toEqual([["a", false]]);
    renderNow(null, root);
    root.remove();
  });

  it("uses the skeleton kind it is given", () => {
    world.sites = null;
    const { container } = render(<FakeShell><Page skeleton="stats" /></FakeShell>);
    expect(container.querySelector(".qd-skel-bars")).not.toBeNull();
  });

  it("keeps the previous site's page on screen while the next one loads, and drops a stale answer", async () => {
    render(<FakeShell><Page /></FakeShell>);
    await answer(detail("a"));
    world.setSiteId("b");
    expect(page()).toBe("codes of a on a.test");
    expect(world.fetched).toEqual(["a", "b"]);
    // back to a (cached) before b answers: b's late answer must not win
    world.setSiteId("a");
    await act(async () => {});
    await answer(detail("b"));
    expect(page()).toBe("codes of a on a.test");
  });

  it.each([
    ["every site disconnected", [summary("a", false), summary("b", false)]],
    ["no site at all", []],
  ])("%s: the connect state with a link to the service", async (_name, sites) => {
    world.sites = sites;
    render(<FakeShell><Page /></FakeShell>);
    if (world.waiting.length) await answer(detail("a"));
    expect(screen.getByText("Connect your first site")).not.toBeNull();
    const link = screen.getByRole("link", { name: "Connect a site" });
    expect(link.getAttribute("href")).toBe("https://svc.test/auth?intent=login&lang=en");
    expect(page()).toBeNull();
  });

  it("shows the catalogue text of a failed load, and retry asks again past the cache", async () => {
    render(<FakeShell><Page /></FakeShell>);
    await answer(new ApiError(409, "not_connected", ""));
    expect(screen.getByText("This site is no longer connected. Connect it again from the extension.")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(world.fetched).toEqual(["a", "a"]);
    // while the retry runs the skeleton shows in place of the error
    expect(document.querySelector(".qd-page-skel")).not.toBeNull();
    await answer(detail("a"));
    expect(page()).toBe("codes of a on a.test");
  });

  it("only the retry button forces the request", async () => {
    render(<FakeShell><Page /></FakeShell>);
    await answer(new Error("boom"));
    expect(screen.getByText("Something went wrong. Please try again.")).not.toBeNull();
    expect(world.calls).toEqual([["a", false]]);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(world.calls).toEqual([["a", false], ["a", true]]);
    await answer(detail("a"));
    world.setSiteId("b");
    expect(world.calls.filter(([id]) => id === "b")).toEqual([["b", false]]);
  });

  it.each([
    ["with a Designer link", "https://webflow.test/design/a", true],
    ["without a Designer link", null, false],
  ])("a site without collection asks to finish the setup, %s", async (_n, designerUrl, hasLink) => {
    render(<FakeShell><Page /></FakeShell>);
    await answer(detail("a", { collection: null, designerUrl }));
    expect(screen.getByText("Finish the setup in Webflow")).not.toBeNull();
    const link = screen.queryByRole("link", { name: "Open in the Designer" });
    expect(link !== null).toBe(hasLink);
    if (link) {
      expect(link.getAttribute("href")).toBe(designerUrl);
      expect(link.getAttribute("target")).toBe("_blank");
    }
    expect(page()).toBeNull();
  });

  it.each([
    ["owner", true, "form"],
    ["admin", true, "form"],
    ["editor", true, "not ready"],
    ["editor", false, "page"],
    ["owner", false, "page"],
  ] as const)("a site without domain, role %s, needDomain %s: %s", async (role, needDomain, want) => {
    render(<FakeShell><Page needDomain={needDomain} /></FakeShell>);
    await answer(detail("a", { role, domain: "" }));
    const form = screen.queryByText("Choose the domain of your QR codes");
    const notReady = screen.queryByText("This site is not ready yet");
    expect({ form: !!form, notReady: !!notReady, page: page() !== null }).toEqual({
      form: want === "form",
      notReady: want === "not ready",
      page: want === "page",
    });
    if (want === "not ready") {
      expect(screen.getByText("An admin of the site must first choose the QR codes' domain.")).not.toBeNull();
      expect(screen.queryByRole("button")).toBeNull();
    }
  });
});

describe("DomainChooser in the gate", () => {
  it("saves the chosen domain and shows the page at once, without a new detail request", async () => {
    putAnswers = [{ status: 200, body: { domain: "www.a.test" } }];
    render(<FakeShell><Page /></FakeShell>);
    await answer(detail("a", { domain: null }));
    const radios = screen.getAllByRole("radio") as HTMLInputElement[];
    expect(radios.map((r) => r.checked)).toEqual([true, false, false]);
    expect(radios.every((r) => r.name === "domain")).toBe(true);
    fireEvent.click(radios[1]);
    expect(radios[1].closest(".qd-radio")?.classList.contains("is-on")).toBe(true);
    const save = screen.getByRole("button", { name: "Use this domain" });
    fireEvent.click(save);
    await waitFor(() => expect(page()).toBe("codes of a on www.a.test"));
    expect(service.calls).toEqual([{ method: "PUT", path: "/site", body: { site: "a", domain: "www.a.test" } }]);
    expect(world.patched).toEqual([{ id: "a", fields: { domain: "www.a.test" } }]);
    expect(world.fetched).toEqual(["a"]);
    expect(screen.getByText("Domain saved")).not.toBeNull();
  });

  it("a site offering no domain starts with nothing chosen; the other domain is sent exactly as typed", async () => {
    putAnswers = [{ status: 200, body: { domain: "qr.a.test" } }];
    render(<FakeShell><Page /></FakeShell>);
    await answer(detail("a", { domain: null, domains: [] }));
    const radios = screen.getAllByRole("radio") as HTMLInputElement[];
    expect(radios.length).toBe(1);
    expect(radios[0].checked).toBe(false);
    const save = screen.getByRole("button", { name: "Use this domain" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(radios[0]);
    const field = screen.getByRole("textbox") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(field.placeholder).not.toBe("");
    expect(save.disabled).toBe(true);
    fireEvent.input(field, { target: { value: " qr.a.test" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(page()).toBe("codes of a on qr.a.test"));
    expect(service.calls[0].body).toEqual({ site: "a", domain: " qr.a.test" });
  });

  it("a refused domain gives an error toast and leaves the form as it was", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    service.routes["PUT /site"] = async () => {
      await gate;
      return { status: 400, body: { error: "invalid_domain" } };
    };
    render(<FakeShell><Page /></FakeShell>);
    await answer(detail("a", { domain: null }));
    fireEvent.click(screen.getAllByRole("radio")[2]);
    fireEvent.input(screen.getByRole("textbox"), { target: { value: "not a domain" } });
    fireEvent.click(screen.getByRole("button", { name: "Use this domain" }));
    const busy = await screen.findByRole("button", { name: "Saving…" });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(busy.querySelector(".qd-spinner")).not.toBeNull();
    // a second press while saving sends nothing
    fireEvent.click(busy);
    await act(async () => release());
    await screen.findByText("Invalid domain.");
    expect(document.querySelector(".qd-toast-error")?.textContent).toBe("Invalid domain.");
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("not a domain");
    expect((screen.getByRole("button", { name: "Use this domain" }) as HTMLButtonElement).disabled).toBe(false);
    expect(service.calls).toHaveLength(1);
    expect(world.patched).toEqual([]);
  });

  it("another site without a domain gets a fresh chooser: no choice, text or saving carried over", async () => {
    service.routes["PUT /site"] = () => new Promise<Answer>(() => {});
    render(<FakeShell><Page /></FakeShell>);
    await answer(detail("a", { domain: null }));
    fireEvent.click(screen.getAllByRole("radio")[2]);
    fireEvent.input(screen.getByRole("textbox"), { target: { value: "qr.a.test" } });
    fireEvent.click(screen.getByRole("button", { name: "Use this domain" }));
    await screen.findByRole("button", { name: "Saving…" });

    world.setSiteId("b");
    await answer(detail("b", { domain: null, domains: ["b.test"] }));
    await waitFor(() => expect(screen.getByText("b.test")).not.toBeNull());
    const radios = screen.getAllByRole("radio") as HTMLInputElement[];
    expect(radios.map((r) => r.checked)).toEqual([true, false]);
    expect(screen.queryByRole("textbox")).toBeNull();
    const save = screen.getByRole("button", { name: "Use this domain" }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
  });

  it("stands on its own for a given detail", () => {
    render(<FakeShell><DomainChooser site={detail("z", { domain: null, domains: ["z.test"] })} /></FakeShell>);
    expect(screen.getByText("z.test")).not.toBeNull();
    expect(screen.getByText("Other domain…")).not.toBeNull();
  });
});

describe("SitePicker", () => {
  it("renders nothing with one connected site, however many disconnected ones", () => {
    world.sites = [summary("a"), summary("b", false), summary("c", false)];
    const { container } = render(<FakeShell><SitePicker /></FakeShell>);
    expect(container.querySelector(".qd-site-picker")).toBeNull();
  });

  it("lists only the connected sites, named by name, short name or id, and selects through the shell", () => {
    world.sites = [
      summary("a"),
      summary("b", false),
      { ...summary("c", true, null), shortName: "cee" },
      summary("d", true, null),
    ];
    world.siteId = "c";
    render(<FakeShell><SitePicker /></FakeShell>);
    const select = screen.getByRole("combobox", { name: "Site" }) as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
      ["a", "Site a"],
      ["c", "cee"],
      ["d", "d"],
    ]);
    expect(select.value).toBe("c");
    fireEvent.change(select, { target: { value: "d" } });
    expect(select.value).toBe("d");
  });
});

