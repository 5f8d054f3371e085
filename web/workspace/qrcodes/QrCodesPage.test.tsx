// The page as the shell mounts it: the real site gate and the real editor.
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { useState } from "preact/hooks";
import type { QrCodeItem, SiteDetail, SiteSummary } from "../../foundation/account/records";
import { I18nProvider } from "../../foundation/i18n";
import { installPlatformAdapter } from "../../foundation/platformAdapter";
import { AppContext, type AppContextValue } from "../../app-shell/appContext";
import { deferred, plainStyle, qrCode, toastTexts } from "../../app-shell/testing";
import { dictionaries } from "../../foundation/dictionaries";
import { QrCodesPage } from "./index";

const library = {
  templates: [{ id: "classic", name: "Classic", style: { ...plainStyle } }],
  defaultTemplateId: "classic",
  customStyles: {},
  logos: {},
};
const detail = (id: string, fields: Partial<SiteDetail> = {}): SiteDetail => ({
  id,
  role: "owner",
  collection: { slug: "qr" },
  domain: id + ".example",
  domains: [id + ".example"],
  countScans: true,
  library,
  ...fields,
});
const summary = (id: string): SiteSummary => ({ id, name: id, connected: true, hosted: false, shared: false });
const item = (id: string, name: string): QrCodeItem => qrCode(id, { name, scans: { total: 3, last30: 1 } });


let codesBySite: Record<string, QrCodeItem[]>;
let gets: string[];
// How a change (PATCH) is answered; a test holds it to make the save slow.
let patch: (body: { id: string; name?: string }) => Promise<Response>;
const details: Record<string, SiteDetail> = {
  one: detail("one"),
  two: detail("two"),
  bare: detail("bare", { domain: "" }),
};
let select: (id: string) => void = () => {};
let detailOf: (id: string) => Promise<SiteDetail>;
// one function for the shell's life, as the shell's own
const siteDetail = (id: string) => detailOf(id);

function Shell({ initial }: { initial: string }) {
  const [siteId, setSiteId] = useState<string | null>(initial);
  // a patched detail renders the shell again, as the real one does
  const [, patched] = useState(0);
  select = setSiteId;
  const value = {
    account: { email: "a@example.com", createdAt: "2025-01-01T00:00:00Z", sessions: 1 },
    sites: Object.keys(details).map(summary),
    siteId,
    setSiteId,
    siteDetail,
    patchSiteDetail: (id: string, fields: Partial<SiteDetail>) => {
      details[id] = { ...details[id], ...fields };
      patched((n) => n + 1);
    },
    go: () => {},
    focus: null,
    clearFocus: () => {},
    authUrl: "https://svc.test/auth",
    app: true,
  } as unknown as AppContextValue;
  return (
    <I18nProvider lang="en">
      <AppContext.Provider value={value}>
        <QrCodesPage />
      </AppContext.Provider>
    </I18nProvider>
  );
}

// Requests of the codes that fail before the service answers.
let refuseCodes: number;
// each codes request's signal, and what a request waits for before it is answered
let signals: (AbortSignal | null)[];
let holdCodes: ((signal: AbortSignal | null) => Promise<void>) | null;

beforeEach(() => {
  details.bare = detail("bare", { domain: "" });
  refuseCodes = 0;
  signals = [];
  holdCodes = null;
  detailOf = async (id) => details[id];
  patch = async () => new Response("{}", { status: 500 });
  gets = [];
  codesBySite = { one: [item("a", "Alpha")], two: [item("b", "Beta"), item("c", "Gamma")], bare: [] };
  installPlatformAdapter({
    base: "https://svc.test",
    token: async () => "t",
    fetch: async (input, init) => {
      const url = new URL(String(input));
      if (init?.method === "PATCH") return patch(JSON.parse(String(init.body)));
      if (init?.method === "PUT") return new Response(JSON.stringify({ domain: JSON.parse(String(init.body)).domain }), { status: 200 });
      if (init?.method === "DELETE") {
        const site = url.searchParams.get("site")!;
        codesBySite[site] = codesBySite[site].filter((c) => c.id !== url.searchParams.get("id"));
        return new Response(null, { status: 204 });
      }
      gets.push(url.pathname.slice("/api/account".length) + url.search);
      signals.push(init?.signal ?? null);
      if (holdCodes) await holdCodes(init?.signal ?? null);
      if (refuseCodes > 0 && refuseCodes--) throw new TypeError("refused");
      const site = url.searchParams.get("site")!;
      return new Response(JSON.stringify({ items: codesBySite[site] }), { status: 200 });
    },
  });
});
afterEach(cleanup);

const sheetTitle = () => document.querySelector(".qd-sheet h2")?.textContent ?? null;
const nameInput = () => document.querySelector<HTMLInputElement>('.qd-sheet input[name="name"]')!;
const cardArt = (title: string) =>
  Array.from(document.querySelectorAll(".qd-qcard")).find((c) => c.querySelector(".qd-qcard-title")!.textContent === title)!
    .querySelector<HTMLButtonElement>(".qd-qcard-art")!;

/** Opens Beta, renames it and saves with a held answer, then closes the sheet while the save runs. */
async function saveBetaAndClose(answer: Promise<Response>) {
  patch = () => answer;
  render(<Shell initial="two" />);
  await waitFor(() => expect(titles()).toEqual(["Beta", "Gamma"]));
  fireEvent.click(cardArt("Beta"));
  await waitFor(() => expect(sheetTitle()).toBe("Beta"));
  fireEvent.input(nameInput(), { target: { value: "Beta renamed" } });
  fireEvent.submit(document.querySelector("#qd-qr-form")!);
  await waitFor(() => expect(document.querySelector(".qd-sheet .qd-btn-primary")!.hasAttribute("disabled")).toBe(true));
  fireEvent.keyDown(document, { key: "Escape" });
  await waitFor(() => expect(document.querySelector(".qd-sheet")).toBeNull());
}

/** As saveBetaAndClose, then opens Gamma and types. */
async function saveBetaThenTypeInGamma(answer: Promise<Response>) {
  await saveBetaAndClose(answer);
  fireEvent.click(cardArt("Gamma"));
  await waitFor(() => expect(sheetTitle()).toBe("Gamma"));
  fireEvent.input(nameInput(), { target: { value: "Gamma typed" } });
}

const titles = () => Array.from(document.querySelectorAll(".qd-qcard-title")).map((t) => t.textContent);

test("the page head, then the selected site's codes; another site gives a fresh list", async () => {
  render(<Shell initial="one" />);
  expect(document.querySelector(".qd-page-head h1")!.textContent).toBe("QR codes");
  await waitFor(() => expect(titles()).toEqual(["Alpha"]));
  fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-chip")).at(-1)!);

  act(() => select("two"));
  await waitFor(() => expect(titles()).toEqual(["Beta", "Gamma"]));
  // the new list starts on "all" again
  expect(document.querySelector(".qd-chip.is-on")!.textContent).toMatch(/^All/);
  expect(gets).toEqual(["/qrcodes?site=one", "/qrcodes?site=two"]);
});

test("a site switched away from and back before it loads: the codes' requests no list takes are ended", async () => {
  render(<Shell initial="one" />);
  await waitFor(() => expect(titles()).toEqual(["Alpha"]));
  // from now on a request of the codes is answered only when the test says, or fails once ended
  const answer = deferred<void>();
  holdCodes = (signal) =>
    new Promise<void>((resolve, reject) => {
      void answer.promise.then(resolve);
      signal?.addEventListener("abort", () => reject(new DOMException("ended", "AbortError")));
    });
  const two = deferred<SiteDetail>();
  detailOf = (id) => (id === "two" ? two.promise : Promise.resolve(details[id]));
  act(() => select("two"));
  await waitFor(() => expect(gets).toEqual(["/qrcodes?site=one", "/qrcodes?site=two"]));
  act(() => select("one"));
  await waitFor(() => expect(gets).toEqual(["/qrcodes?site=one", "/qrcodes?site=two", "/qrcodes?site=one"]));
  await act(async () => two.resolve(details.two));
  // the first was taken by the list of one, which stays; nothing takes the other two
  await waitFor(() => expect(signals.map((s) => s?.aborted)).toEqual([false, true, true]));
  expect(titles()).toEqual(["Alpha"]);
  await act(async () => answer.resolve());
  expect(titles()).toEqual(["Alpha"]);
});

test("a page left before the site's detail comes ends the codes' request that went with it", async () => {
  holdCodes = (signal) => new Promise<void>((_, reject) => signal?.addEventListener("abort", () => reject(new DOMException("ended", "AbortError"))));
  detailOf = () => new Promise<SiteDetail>(() => {});
  const view = render(<Shell initial="one" />);
  await waitFor(() => expect(gets).toEqual(["/qrcodes?site=one"]));
  view.unmount();
  expect(signals.map((s) => s?.aborted)).toEqual([true]);
});

test("a site without a domain never reaches the list", async () => {
  render(<Shell initial="bare" />);
  await waitFor(() => expect(document.querySelector(".qd-radio-list")).not.toBeNull());
  expect(document.querySelector(".qd-qr-kpis")).toBeNull();
  // asked for with the detail, never drawn, and ended once the detail shows that no list will take it
  expect(gets).toEqual(["/qrcodes?site=bare"]);
  await waitFor(() => expect(signals.map((s) => s?.aborted)).toEqual([true]));
});

test("the codes are asked for while the site's detail is still on its way, once", async () => {
  const held = deferred<SiteDetail>();
  detailOf = () => held.promise;
  render(<Shell initial="one" />);
  await waitFor(() => expect(gets).toEqual(["/qrcodes?site=one"]));
  expect(titles()).toEqual([]);
  await act(async () => held.resolve(details.one));
  await waitFor(() => expect(titles()).toEqual(["Alpha"]));
  expect(gets).toEqual(["/qrcodes?site=one"]);
});

describe("the codes' request started with the site's detail", () => {
  const retry = () => Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-page .qd-empty button")).find((b) => b.textContent === "Try again");

  test("after both failed, Try again shows the codes, not the earlier failure", async () => {
    refuseCodes = 1;
    detailOf = () => Promise.reject(new TypeError("refused"));
    render(<Shell initial="one" />);
    await waitFor(() => expect(retry()).toBeDefined());
    expect(gets).toEqual(["/qrcodes?site=one"]);

    // the service is back
    detailOf = async (id) => details[id];
    fireEvent.click(retry()!);
    await waitFor(() => expect(titles()).toEqual(["Alpha"]));
    expect(document.querySelector(".qd-page .qd-empty")).toBeNull();
    // asked again with the detail, and only then
    expect(gets).toEqual(["/qrcodes?site=one", "/qrcodes?site=one"]);
  });

  test("one that failed before the detail came is never taken: the list asks anew", async () => {
    refuseCodes = 1;
    const held = deferred<SiteDetail>();
    detailOf = () => held.promise;
    render(<Shell initial="one" />);
    await waitFor(() => expect(gets).toEqual(["/qrcodes?site=one"]));
    await act(() => new Promise((r) => setTimeout(r, 10)));
    await act(async () => held.resolve(details.one));
    await waitFor(() => expect(titles()).toEqual(["Alpha"]));
    expect(gets).toEqual(["/qrcodes?site=one", "/qrcodes?site=one"]);
  });

  test("a domain chosen later shows the codes as they are then, not as they were when the tab opened", async () => {
    render(<Shell initial="bare" />);
    await waitFor(() => expect(document.querySelector(".qd-domain-chooser")).not.toBeNull());
    await waitFor(() => expect(gets).toEqual(["/qrcodes?site=bare"]));
    // a code made meanwhile, elsewhere
    codesBySite.bare = [item("n", "Newer")];
    fireEvent.click(document.querySelector<HTMLButtonElement>(".qd-domain-chooser .qd-btn-primary")!);
    await waitFor(() => expect(titles()).toEqual(["Newer"]));
    expect(gets).toEqual(["/qrcodes?site=bare", "/qrcodes?site=bare"]);
  });
});

test("a reload that fails after an archive takes the grid away: the focus goes to the page's heading, not to nowhere", async () => {
  // the archive is taken; every request of the codes after it is refused
  let archived = false;
  installPlatformAdapter({
    base: "https://svc.test",
    token: async () => "t",
    fetch: async (input, init) => {
      if (init?.method === "POST") {
        archived = true;
        return new Response(JSON.stringify({ ok: true }), { status: 200 });
      }
      if (archived) throw new TypeError("refused");
      const site = new URL(String(input)).searchParams.get("site")!;
      return new Response(JSON.stringify({ items: codesBySite[site] }), { status: 200 });
    },
  });
  render(<Shell initial="two" />);
  await waitFor(() => expect(titles()).toEqual(["Beta", "Gamma"]));
  const menuButton = document.querySelector<HTMLElement>('.qd-qcard[data-id="b"] .qd-menu > button')!;
  menuButton.focus();
  fireEvent.click(menuButton);
  fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')).find((b) => b.textContent === "Archive")!);
  await waitFor(() => expect(document.querySelector(".qd-qr-list .qd-empty")?.textContent).toContain("Cannot connect. Check your network."));
  await waitFor(() => expect(document.activeElement).toBe(document.querySelector(".qd-page h1")));
});

test("a card opens the real editor on that code; Escape closes it", async () => {
  render(<Shell initial="one" />);
  await waitFor(() => expect(titles()).toEqual(["Alpha"]));
  fireEvent.click(document.querySelector(".qd-qcard-art")!);
  await waitFor(() => expect(document.querySelector(".qd-sheet h2")?.textContent).toBe("Alpha"));
  fireEvent.keyDown(document, { key: "Escape" });
  await waitFor(() => expect(document.querySelector(".qd-sheet")).toBeNull());
});

describe("an editor closed while its save runs", () => {
  // The image fields stay as they are, so a rename sends only the name.
  const stored = (id: string, name: string) => ({ ...item(id, name), qrTarget: "https://two.example/qr/" + id });
  beforeEach(() => {
    codesBySite.two = [stored("b", "Beta"), stored("c", "Gamma")];
  });

  test("its late answer updates the list and leaves the newer editor and its input alone", async () => {
    const answer = deferred<Response>();
    await saveBetaThenTypeInGamma(answer.promise);
    await act(async () => answer.resolve(new Response(JSON.stringify({ item: stored("b", "Beta renamed") }), { status: 200 })));
    await waitFor(() => expect(titles()).toEqual(["Beta renamed", "Gamma"]));
    expect(sheetTitle()).toBe("Gamma");
    expect(nameInput().value).toBe("Gamma typed");
  });

  test("its late answer, after the code was deleted, does not bring the code back", async () => {
    const answer = deferred<Response>();
    await saveBetaAndClose(answer.promise);
    fireEvent.click(document.querySelector('.qd-qcard[data-id="b"] .qd-menu > button')!);
    fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')).find((b) => b.textContent === "Delete")!);
    fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((b) => b.textContent === "Delete")!);
    await waitFor(() => expect(titles()).toEqual(["Gamma"]));
    await act(async () => answer.resolve(new Response(JSON.stringify({ item: stored("b", "Beta renamed") }), { status: 200 })));
    await waitFor(() => expect(toastTexts().map((t) => t.text)).toContain("Changes published"));
    expect(titles()).toEqual(["Gamma"]);
  });

  test("its late failure is shown as an error toast and leaves the newer editor alone", async () => {
    const answer = deferred<Response>();
    await saveBetaThenTypeInGamma(answer.promise);
    await act(async () => answer.resolve(new Response(JSON.stringify({ error: "slug_taken" }), { status: 409 })));
    await waitFor(() => expect(toastTexts()).toEqual([{ text: dictionaries.en.errors.slug_taken, tone: "error" }]));
    expect(titles()).toEqual(["Beta", "Gamma"]);
    expect(sheetTitle()).toBe("Gamma");
    expect(nameInput().value).toBe("Gamma typed");
  });
});
