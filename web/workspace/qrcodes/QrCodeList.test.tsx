import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { useEffect, useState } from "preact/hooks";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { I18nProvider } from "../../foundation/i18n";
import type { Lang } from "../../foundation/dictionaries";
import { installPlatformAdapter, type DragFiles } from "../../foundation/platformAdapter";
import { AppContext, type AppContextValue, type NavFocus } from "../../app-shell/appContext";
import {
  deferred,
  installService as installShellService,
  plainStyle,
  qrCode,
  toastTexts,
  type Answer,
  type Call,
  type Route,
  type Service,
} from "../../app-shell/testing";
import { buildQrSvg } from "../../qr-design/renderer";
import { withLogo } from "../../qr-design/styleModel";
import type { ListEditorProps } from "./editorSlot";
import { QrCodeList } from "./QrCodeList";

// The editor is another component's business: a stand-in records how the list
// mounts it and lets a test call its callbacks.
const editor = vi.hoisted(() => ({
  mounts: [] as { item: string; categories: readonly string[] }[],
  props: null as ListEditorProps | null,
}));
vi.mock("./editorSlot", () => ({
  ListEditor(props: ListEditorProps) {
    editor.props = props;
    useEffect(() => {
      editor.mounts.push({ item: props.item ? props.item.id : "new", categories: props.categories });
    }, []);
    return <div data-testid="editor">{props.item ? props.item.name : "new"}</div>;
  },
}));

// The switch's answers, held weakly, to see whether the list keeps them.
const answered = vi.hoisted(() => ({ keep: false, items: [] as WeakRef<object>[] }));
vi.mock("../../foundation/account/endpoints", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../foundation/account/endpoints")>();
  return {
    ...real,
    setQrCodeActive: async (...args: Parameters<typeof real.setQrCodeActive>) => {
      const answer = await real.setQrCodeActive(...args);
      if (answered.keep) answered.items.push(new WeakRef(answer.item));
      return answer;
    },
  };
});

// Rasterising needs a real canvas; the drag payload's content is tested with the exports.
vi.mock("../../qr-design/exports", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../qr-design/exports")>()),
  buildDragPayload: vi.fn(async (target: string, _spec: unknown, _lib: unknown, group: string) => ({
    svg: "<svg>" + target + "|" + group + "</svg>",
    preview: new Uint8Array([1, 2]),
  })),
}));

const site: SiteDetail = {
  id: "site 1",
  role: "owner",
  collection: { slug: "c" },
  domain: "qr.example.com",
  domains: ["qr.example.com"],
  countScans: true,
  library: {
    templates: [{ id: "classic", name: "Classic", style: { ...plainStyle } }],
    defaultTemplateId: "classic",
    customStyles: {},
    logos: {},
  },
};

function code(id: string, fields: Partial<QrCodeItem> = {}): QrCodeItem {
  return qrCode(id, { name: id[0].toUpperCase() + id.slice(1), destinationUrl: "https://www.example.com/" + id + "/", ...fields });
}

// ---- a small account service behind the adapter's fetch ----

let codes: QrCodeItem[];
let service: Service;

const strip = (c: QrCodeItem) => {
  const { scans: _scans, ...rest } = c;
  return rest;
};
const query = (c: Call) => new URLSearchParams(c.path.split("?")[1] ?? "");

function defaultRoutes(): Record<string, Route> {
  return {
    "GET /qrcodes": () => ({ status: 200, body: { items: codes } }),
    "PATCH /qrcodes": ({ body: b }) => {
      const c = codes.find((x) => x.id === b.id)!;
      c.active = b.active;
      // a change answer carries other scans than the list, or none
      return { status: 200, body: { item: { ...strip(c), scans: { total: 999, last30: 999 } } } };
    },
    "POST /qrcodes": ({ body: b }) => {
      const c = codes.find((x) => x.id === b.id)!;
      if (b.action === "archive") Object.assign(c, { isArchived: true, active: false });
      if (b.action === "restore") c.isArchived = false;
      if (b.action === "publish") c.isDraft = false;
      return { status: 200, body: { ok: true } };
    },
    "DELETE /qrcodes": (call) => {
      codes = codes.filter((x) => x.id !== query(call).get("id"));
      return { status: 204 };
    },
  };
}

function installService() {
  service = installShellService(defaultRoutes(), { token: async () => "t", dragOut: null });
}

// ---- mounting inside the shell's context ----

const shell = {
  go: vi.fn(),
  clearFocus: vi.fn(),
  setFocus: (_f: NavFocus | null) => {},
  setLang: (_l: Lang) => {},
  setSite: (_s: SiteDetail) => {},
};

function Harness({ initialFocus }: { initialFocus: NavFocus | null }) {
  const [focus, setFocus] = useState<NavFocus | null>(initialFocus);
  const [lang, setLang] = useState<Lang>("en");
  const [shown, setShown] = useState(site);
  shell.setFocus = setFocus;
  shell.setLang = setLang;
  shell.setSite = setShown;
  const value = {
    focus,
    go: shell.go,
    clearFocus: () => {
      shell.clearFocus();
      setFocus(null);
    },
    app: true,
  } as unknown as AppContextValue;
  return (
    <I18nProvider lang={lang}>
      <AppContext.Provider value={value}>
        <QrCodeList site={shown} />
      </AppContext.Provider>
    </I18nProvider>
  );
}

async function mount(list: QrCodeItem[], focus: NavFocus | null = null) {
  codes = list.map((c) => ({ ...c }));
  const view = render(<Harness initialFocus={focus} />);
  await waitFor(() => expect(view.container.querySelector(".qd-qcard:not(.qd-qcard-skel), .qd-empty")).not.toBeNull());
  return view;
}

const cards = () => Array.from(document.querySelectorAll<HTMLElement>(".qd-qr-grid .qd-qcard"));
const cardOf = (id: string) => document.querySelector<HTMLElement>(`.qd-qcard[data-id="${id}"]`)!;
const names = () => cards().map((c) => c.querySelector(".qd-qcard-title")!.textContent);
const toasts = () => toastTexts().map((t) => [t.text, t.tone]);
const kpis = () => Array.from(document.querySelectorAll(".qd-qr-kpis .qd-kpi-value")).map((k) => k.textContent);
const switchOf = (id: string) => cardOf(id).querySelector<HTMLButtonElement>('[role="switch"]');
const checked = (id: string) => switchOf(id)!.getAttribute("aria-checked");
const chip = (label: string) => Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-chip")).find((c) => c.textContent!.startsWith(label))!;

function menu(id: string, label: string) {
  fireEvent.click(cardOf(id).querySelector(".qd-menu > button")!);
  const item = Array.from(cardOf(id).querySelectorAll<HTMLButtonElement>('[role="menuitem"]')).find((b) => b.textContent === label);
  if (!item) throw new Error("no menu item " + label);
  fireEvent.click(item);
}

beforeEach(() => {
  installService();
  editor.mounts = [];
  editor.props = null;
  shell.go.mockReset();
  shell.clearFocus.mockReset();
});
afterEach(() => {
  cleanup();
  installPlatformAdapter({ dragOut: null, saveFile: null });
});

/** Reloads from now on wait for their gate and answer the codes as they were when asked. */
function holdReloads() {
  const held: { gate: ReturnType<typeof deferred<Answer>>; items: QrCodeItem[] }[] = [];
  service.routes["GET /qrcodes"] = async () => {
    const entry = { gate: deferred<Answer>(), items: codes.map((c) => ({ ...c })) };
    held.push(entry);
    return entry.gate.promise.then(() => ({ status: 200, body: { items: entry.items } }));
  };
  return held;
}

describe("listing", () => {
  test("shows the skeleton first, then the codes newest first with figures and counts", async () => {
    const gate = deferred<Answer>();
    service.routes["GET /qrcodes"] = () => gate.promise;
    codes = [];
    const view = render(<Harness initialFocus={null} />);
    await waitFor(() => expect(service.calls).toHaveLength(1));
    expect(service.calls[0].path).toBe("/qrcodes?site=site%201");
    expect(view.container.querySelector(".qd-qr-grid .qd-qcard-skel")).not.toBeNull();
    expect(kpis()).toEqual([]);

    await act(async () =>
      gate.resolve({
        status: 200,
        body: {
          items: [
            code("old", { createdOn: "2025-05-01T00:00:00.000Z", scans: { total: 1200, last30: 3 } }),
            code("menu", {
              createdOn: "2026-03-01T00:00:00.000Z",
              destinationUrl: "https://www.example.com/menu/?utm_source=qr&utm_medium=print",
              category: "Food",
              scans: { total: 5, last30: 2 },
            }),
            code("draft", { createdOn: "2026-02-01T00:00:00.000Z", isDraft: true, active: true, scans: null }),
            code("gone", { createdOn: "2026-04-01T00:00:00.000Z", isArchived: true, active: false, scans: { total: 50, last30: 50 } }),
          ],
        },
      }),
    );
    await waitFor(() => expect(names()).toEqual(["Menu", "Draft", "Old"]));
    expect(kpis()).toEqual(["3", "5", "1,205"]);
    expect(Array.from(document.querySelectorAll(".qd-chip")).map((c) => c.textContent)).toEqual([
      "All3",
      "Active2",
      "Off0",
      "Drafts1",
      "Archived1",
    ]);

    const menuCard = cardOf("menu");
    expect(menuCard.querySelector(".qd-qcard-url")!.textContent).toBe("qr.example.com/c/menu");
    const dest = menuCard.querySelector(".qd-qcard-dest")!;
    expect(dest.textContent).toBe("→ example.com/menu");
    expect(dest.getAttribute("title")).toBe("https://www.example.com/menu/");
    expect(Array.from(menuCard.querySelectorAll(".qd-pill")).map((p) => p.textContent)).toEqual(["Food"]);
    expect(menuCard.querySelector(".qd-qcard-scans strong")!.textContent).toBe("5");

    const draft = cardOf("draft");
    expect(draft.querySelector(".qd-pill-warn")!.textContent).toBe("Draft");
    expect(draft.querySelector('[role="switch"]')).toBeNull();
    expect(draft.querySelector(".qd-btn-warn")!.textContent).toBe("Publish");
    expect(draft.querySelector(".qd-qcard-scans strong")!.textContent).toBe("0");

    fireEvent.click(chip("Archived"));
    expect(names()).toEqual(["Gone"]);
    const gone = cardOf("gone");
    expect(gone.classList.contains("is-off")).toBe(true);
    expect(gone.querySelector('[role="switch"]')).toBeNull();
    expect(gone.querySelector(".qd-btn-warn")).toBeNull();
    expect(chip("Archived").getAttribute("aria-selected")).toBe("true");
  });

  test("a stored image is shown lazily; without one, the icon", async () => {
    await mount([code("a", { qrImageUrl: "https://cdn.example/a.svg" }), code("b")]);
    const img = cardOf("a").querySelector("img")!;
    expect(img.getAttribute("src")).toBe("https://cdn.example/a.svg");
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.getAttribute("alt")).toBe("");
    expect(cardOf("b").querySelector("img")).toBeNull();
    expect(cardOf("b").querySelector(".qd-qcard-art svg")).not.toBeNull();
  });

  test("search and filters through the toolbar", async () => {
    await mount([
      code("menu", { name: "Menu", destinationUrl: "https://x.example/?utm_source=qr&utm_campaign=summer" }),
      code("flyer", { active: false }),
    ]);
    const input = document.querySelector<HTMLInputElement>(".qd-search input")!;
    expect(input.type).toBe("search");
    expect(input.getAttribute("aria-label")).toBe("Search (name, slug, destination)");
    fireEvent.input(input, { target: { value: "  SUMMER " } });
    expect(names()).toEqual(["Menu"]);
    fireEvent.click(chip("Off"));
    expect(cards()).toHaveLength(0);
    expect(document.querySelector(".qd-empty")!.textContent).toBe("No QR code matches this search.");
    fireEvent.input(input, { target: { value: "" } });
    expect(names()).toEqual(["Flyer"]);
  });

  test.each([
    ["no codes at all", [], "No QR codes yet.", true],
    ["only archived codes", [code("gone", { isArchived: true })], "No QR code matches this search.", false],
  ])("empty state with %s", async (_name, list, title, hasButton) => {
    await mount(list);
    const empty = document.querySelector(".qd-empty")!;
    expect(empty.querySelector(".qd-empty-title")!.textContent).toBe(title);
    const button = empty.querySelector("button");
    expect(!!button).toBe(hasButton);
    if (button) {
      fireEvent.click(button);
      await waitFor(() => expect(editor.mounts).toEqual([{ item: "new", categories: [] }]));
    }
  });

  test("a failed load shows the error with Try again, which loads anew", async () => {
    service.routes["GET /qrcodes"] = () => "network";
    await mount([code("a")]);
    const empty = document.querySelector(".qd-empty")!;
    expect(empty.textContent).toContain("Cannot connect. Check your network.");
    service.routes["GET /qrcodes"] = defaultRoutes()["GET /qrcodes"];
    fireEvent.click(empty.querySelector("button")!);
    await waitFor(() => expect(names()).toEqual(["A"]));
    expect(service.calls.filter((s) => s.method === "GET")).toHaveLength(2);
  });

  test("a failed first load ends the figures' placeholders with —", async () => {
    service.routes["GET /qrcodes"] = () => "network";
    await mount([code("a")]);
    expect(kpis()).toEqual(["—", "—", "—"]);
    expect(document.querySelector(".qd-qr-kpis .qd-skel")).toBeNull();
  });
});

describe("on/off switch", () => {
  test("turns off at once, then takes the answer but keeps the list's scans", async () => {
    await mount([code("menu", { scans: { total: 42, last30: 4 } })]);
    const gate = deferred<Answer>();
    const real = service.routes["PATCH /qrcodes"];
    service.routes["PATCH /qrcodes"] = async (call) => (await gate.promise, real(call));

    switchOf("menu")!.focus();
    fireEvent.click(switchOf("menu")!);
    // optimistic: the card is off and busy before the service answers
    expect(cardOf("menu").classList.contains("is-off")).toBe(true);
    expect(cardOf("menu").classList.contains("is-busy")).toBe(true);
    expect(cardOf("menu").querySelector(".qd-spinner")).not.toBeNull();
    expect(kpis()[0]).toBe("0");
    // the switch stays and keeps the focus; a press meanwhile sends nothing
    expect(document.activeElement).toBe(switchOf("menu"));
    fireEvent.click(switchOf("menu")!);
    await waitFor(() => expect(service.calls.at(-1)).toEqual({ method: "PATCH", path: "/qrcodes", body: { site: "site 1", id: "menu", active: false } }));
    expect(service.calls.filter((c) => c.method === "PATCH")).toHaveLength(1);

    await act(async () => gate.resolve({ status: 200 }));
    await waitFor(() => expect(toasts()).toEqual([["QR code turned off", "ok"]]));
    expect(cardOf("menu").classList.contains("is-busy")).toBe(false);
    expect(switchOf("menu")!.getAttribute("aria-checked")).toBe("false");
    expect(cardOf("menu").querySelector(".qd-qcard-scans strong")!.textContent).toBe("42");
    expect(kpis()).toEqual(["0", "4", "42"]);

    fireEvent.click(switchOf("menu")!);
    await waitFor(() => expect(toasts().at(-1)).toEqual(["QR code turned on", "ok"]));
    expect(switchOf("menu")!.getAttribute("aria-checked")).toBe("true");
  });

  test.each<[string, Answer, string]>([
    ["network failure", "network", "Cannot connect. Check your network."],
    ["refusal", { status: 403, body: { error: "not_connected" } }, "This site is no longer connected. Connect it again from the extension."],
  ])("a %s rolls the card back and toasts the error", async (_name, answer, text) => {
    await mount([code("menu", { scans: { total: 42, last30: 4 } })]);
    service.routes["PATCH /qrcodes"] = () => answer;
    fireEvent.click(switchOf("menu")!);
    await waitFor(() => expect(toasts()).toEqual([[text, "error"]]));
    expect(switchOf("menu")!.getAttribute("aria-checked")).toBe("true");
    expect(cardOf("menu").classList.contains("is-off")).toBe(false);
    expect(cardOf("menu").classList.contains("is-busy")).toBe(false);
    expect(cardOf("menu").querySelector(".qd-qcard-scans strong")!.textContent).toBe("42");
  });

  /** The PATCH reaches the service at once; its answer waits for the gate. */
  function holdSwitches(answer: Answer = { status: 200 }) {
    const gate = deferred<void>();
    const real = service.routes["PATCH /qrcodes"];
    service.routes["PATCH /qrcodes"] = async (call) => {
      const done = real(call);
      await gate.promise;
      return answer === "network" ? answer : done;
    };
    return gate;
  }
  const settle = () => act(() => new Promise((r) => setTimeout(r, 30)));

  test("a reload answering while the switch's request runs leaves the switch as pressed", async () => {
    await mount([code("a"), code("b")]);
    const held = holdReloads();
    // asked before the switch reaches the service: its answer has the code on
    menu("b", "Archive");
    await waitFor(() => expect(held).toHaveLength(1));
    const patch = holdSwitches();
    fireEvent.click(switchOf("a")!);
    await waitFor(() => expect(service.calls.some((c) => c.method === "PATCH")).toBe(true));
    const seen: (string | null)[] = [];
    const watch = new MutationObserver(() => seen.push(checked("a")));
    watch.observe(cardOf("a"), { attributes: true, subtree: true, attributeFilter: ["aria-checked"] });
    await act(async () => held[0].gate.resolve({ status: 200 }));
    await settle();
    expect(names()).toEqual(["A"]);
    expect(checked("a")).toBe("false");
    await act(async () => patch.resolve());
    await waitFor(() => expect(toasts()).toContainEqual(["QR code turned off", "ok"]));
    watch.disconnect();
    expect(checked("a")).toBe("false");
    // never flipped back on meanwhile
    expect(seen).not.toContain("true");
  });

  test("a switch whose answer was lost after the service took it: a newer reload's answer stands", async () => {
    await mount([code("a"), code("b")]);
    const patch = holdSwitches("network");
    fireEvent.click(switchOf("a")!);
    await waitFor(() => expect(service.calls.some((c) => c.method === "PATCH")).toBe(true));
    // asked once the service has the code off
    const held = holdReloads();
    menu("b", "Archive");
    await waitFor(() => expect(held).toHaveLength(1));
    await act(async () => patch.resolve());
    await waitFor(() => expect(toasts()).toContainEqual(["Cannot connect. Check your network.", "error"]));
    // until the service says otherwise, the card is as it was
    expect(checked("a")).toBe("true");
    await act(async () => held[0].gate.resolve({ status: 200 }));
    await settle();
    expect(names()).toEqual(["A"]);
    expect(checked("a")).toBe("false");
  });

  /** Each PATCH waits for its own gate, and the service takes it only then, as a slow one. */
  function gateEachSwitch() {
    const gates: ReturnType<typeof deferred<void>>[] = [];
    const real = service.routes["PATCH /qrcodes"];
    service.routes["PATCH /qrcodes"] = async (call) => {
      const gate = deferred<void>();
      gates.push(gate);
      await gate.promise;
      return real(call);
    };
    return gates;
  }
  const stored = (id: string) => String(codes.find((c) => c.id === id)!.active);

  test.each<[string, number, string[][], string]>([
    ["once: sent when the first answers, and the list ends as the service holds it", 1, [["a", "false"], ["b", "false"], ["a", "true"]], "true"],
    ["twice: back where the first answer leaves it, so nothing more is sent", 2, [["a", "false"], ["b", "false"]], "false"],
  ])("a switch pressed again %s", async (_name, presses, sent, last) => {
    await mount([code("a"), code("b")]);
    const gates = gateEachSwitch();
    const patches = () => service.calls.filter((c) => c.method === "PATCH").map((c) => [c.body.id, String(c.body.active)]);
    fireEvent.click(switchOf("a")!);
    await waitFor(() => expect(gates).toHaveLength(1));
    // the one busy mark moves to b and goes with b's answer, so a can be pressed again
    fireEvent.click(switchOf("b")!);
    await waitFor(() => expect(gates).toHaveLength(2));
    await act(async () => gates[1].resolve());
    await waitFor(() => expect(toasts()).toEqual([["QR code turned off", "ok"]]));
    for (let i = 0; i < presses; i++) fireEvent.click(switchOf("a")!);
    expect(checked("a")).toBe(presses % 2 ? "true" : "false");
    await settle();
    // nothing more goes out while a's first PATCH runs
    expect(patches()).toEqual(sent.slice(0, 2));

    // the first press's answer: off; the card goes on showing the last press
    await act(async () => gates[0].resolve());
    await waitFor(() => expect(patches()).toEqual(sent));
    expect(checked("a")).toBe(last);
    if (gates[2]) {
      // no toast speaks of an answer that the card does not show
      expect(toasts()).toEqual([["QR code turned off", "ok"]]);
      await act(async () => gates[2].resolve());
    }
    await waitFor(() => expect(toasts()).toHaveLength(2));
    expect(toasts()[1]).toEqual([last === "true" ? "QR code turned on" : "QR code turned off", "ok"]);
    await settle();
    expect([checked("a"), stored("a")]).toEqual([last, last]);
    expect([checked("b"), stored("b")]).toEqual(["false", "false"]);
    expect(cards().some((c) => c.classList.contains("is-busy"))).toBe(false);
  });

  test("presses queued behind a PATCH whose answer is lost go with it: the card shows what the service last answered", async () => {
    await mount([code("a"), code("b")]);
    const held = deferred<void>();
    const real = service.routes["PATCH /qrcodes"];
    // the service takes a's PATCH, and its answer is lost on the way
    service.routes["PATCH /qrcodes"] = async (call) => (call.body.id === "a" ? (await held.promise, real(call), "network") : real(call));
    fireEvent.click(switchOf("a")!);
    fireEvent.click(switchOf("b")!);
    await waitFor(() => expect(toasts()).toEqual([["QR code turned off", "ok"]]));
    fireEvent.click(switchOf("a")!);
    fireEvent.click(switchOf("a")!);
    expect(checked("a")).toBe("false");
    await act(async () => held.resolve());
    await waitFor(() => expect(toasts().at(-1)).toEqual(["Cannot connect. Check your network.", "error"]));
    await settle();
    expect(checked("a")).toBe("true");
    expect(cardOf("a").classList.contains("is-busy")).toBe(false);
    expect(service.calls.filter((c) => c.method === "PATCH")).toHaveLength(2);
  });

  test("a switch answered without its code: the default error, the card as it was, and the list goes on working", async () => {
    await mount([code("a"), code("b")]);
    const real = service.routes["PATCH /qrcodes"];
    service.routes["PATCH /qrcodes"] = (call) => (real(call), { status: 200, body: { ok: true } });
    fireEvent.click(switchOf("a")!);
    await waitFor(() => expect(toasts()).toEqual([["Something went wrong. Please try again.", "error"]]));
    expect(checked("a")).toBe("true");
    expect(cardOf("a").classList.contains("is-busy")).toBe(false);

    service.routes["PATCH /qrcodes"] = real;
    fireEvent.click(switchOf("b")!);
    await waitFor(() => expect(toasts().at(-1)).toEqual(["QR code turned off", "ok"]));
    expect([checked("b"), cardOf("b").classList.contains("is-busy")]).toEqual(["false", false]);
    menu("a", "Delete");
    fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((b) => b.textContent === "Delete")!);
    await waitFor(() => expect(toasts().at(-1)).toEqual(["QR code deleted", "ok"]));
    expect(names()).toEqual(["B"]);
  });

  test("a long session of switches keeps nothing of the switches that have ended", async () => {
    const { setFlagsFromString } = await import("node:v8");
    const { runInNewContext } = await import("node:vm");
    setFlagsFromString("--expose-gc");
    const gc = runInNewContext("gc") as () => void;
    await mount([code("a")]);
    answered.keep = true;
    for (let i = 0; i < 6; i++) {
      fireEvent.click(switchOf("a")!);
      await waitFor(() => expect(toasts()).toHaveLength(Math.min(3, i + 1)));
      await waitFor(() => expect(cardOf("a").classList.contains("is-busy")).toBe(false));
    }
    answered.keep = false;
    await settle();
    gc();
    await new Promise((r) => setTimeout(r, 0));
    gc();
    // the list holds copies of the answers, never the answers themselves
    const alive = answered.items.filter((w) => w.deref() !== undefined).length;
    expect(alive).toBe(0);
  });
});

describe("publish, archive, restore", () => {
  test.each<[string, Partial<QrCodeItem>, () => void, string, string, string]>([
    ["publish", { isDraft: true }, () => fireEvent.click(cardOf("a").querySelector(".qd-btn-warn")!), "publish", "QR code published", "Active"],
    ["archive", {}, () => menu("a", "Archive"), "archive", "QR code archived", "Archived"],
    ["restore", { isArchived: true, active: false }, () => menu("a", "Restore"), "restore", "QR code restored", "Off"],
  ])("%s sends the action, toasts and reloads the list", async (_name, fields, press, action, done, filterAfter) => {
    await mount([code("a", fields)]);
    if (fields.isArchived) fireEvent.click(chip("Archived"));
    press();
    await waitFor(() => expect(toasts()).toEqual([[done, "ok"]]));
    expect(service.calls.find((s) => s.method === "POST")).toEqual({ method: "POST", path: "/qrcodes", body: { site: "site 1", id: "a", action } });
    await waitFor(() => expect(service.calls.filter((s) => s.method === "GET")).toHaveLength(2));
    fireEvent.click(chip(filterAfter));
    await waitFor(() => expect(names()).toEqual(["A"]));
    expect(cardOf("a").classList.contains("is-busy")).toBe(false);
  });

  test("the busy mark stays until the reload has ended", async () => {
    await mount([code("a")]);
    const gate = deferred<Answer>();
    const real = service.routes["GET /qrcodes"];
    service.routes["GET /qrcodes"] = async (call) => (await gate.promise, real(call));
    menu("a", "Archive");
    await waitFor(() => expect(toasts()).toEqual([["QR code archived", "ok"]]));
    expect(cardOf("a").classList.contains("is-busy")).toBe(true);
    await act(async () => gate.resolve({ status: 200 }));
    await waitFor(() => expect(cards()).toHaveLength(0));
    fireEvent.click(chip("Archived"));
    expect(cardOf("a").classList.contains("is-busy")).toBe(false);
  });

  test("of two overlapping reloads, only the newer one's answer is shown", async () => {
    await mount([code("a"), code("b")]);
    const held = holdReloads();
    menu("a", "Archive");
    await waitFor(() => expect(held).toHaveLength(1));
    menu("b", "Archive");
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => held[1].gate.resolve({ status: 200 }));
    await waitFor(() => expect(cards()).toHaveLength(0));
    await act(async () => {
      held[0].gate.resolve({ status: 200 });
      // let the older answer go all the way through the service and the list
      await new Promise((r) => setTimeout(r, 30));
    });
    fireEvent.click(chip("Archived"));
    expect(names().sort()).toEqual(["A", "B"]);
    fireEvent.click(chip("All"));
    expect(cards()).toHaveLength(0);
  });

  test.each<[string, () => Promise<void>, string[], (b: HTMLElement | null) => void]>([
    [
      "a switch turned off",
      async () => {
        fireEvent.click(switchOf("b")!);
        await waitFor(() => expect(toasts()).toContainEqual(["QR code turned off", "ok"]));
      },
      ["B"],
      (b) => expect(b!.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("false"),
    ],
    [
      "a delete",
      async () => {
        menu("b", "Delete");
        fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((x) => x.textContent === "Delete")!);
        await waitFor(() => expect(toasts()).toContainEqual(["QR code deleted", "ok"]));
      },
      [],
      (b) => expect(b).toBeNull(),
    ],
    [
      "an editor save",
      async () => {
        menu("b", "Edit");
        await waitFor(() => expect(editor.props).not.toBeNull());
        act(() => editor.props!.onSaved({ ...codes.find((c) => c.id === "b")!, name: "Renamed" }, false));
      },
      ["Renamed"],
      (b) => expect(b).not.toBeNull(),
    ],
  ])("a reload asked before %s on another card answers without undoing it", async (_name, localChange, after, check) => {
    await mount([code("a"), code("b")]);
    const held = holdReloads();
    menu("a", "Archive");
    await waitFor(() => expect(held).toHaveLength(1));
    await localChange();
    await act(async () => {
      held[0].gate.resolve({ status: 200 });
      await new Promise((r) => setTimeout(r, 30));
    });
    // the archive shows, and so does the later local change
    expect(names()).toEqual(after);
    check(document.querySelector<HTMLElement>('.qd-qcard[data-id="b"]'));
    fireEvent.click(chip("Archived"));
    expect(names()).toEqual(["A"]);
  });

  test("Publish keeps the focus while it runs", async () => {
    await mount([code("a", { isDraft: true })]);
    const gate = deferred<Answer>();
    const real = service.routes["POST /qrcodes"];
    service.routes["POST /qrcodes"] = async (call) => (await gate.promise, real(call));
    const publish = cardOf("a").querySelector<HTMLButtonElement>(".qd-btn-warn")!;
    publish.focus();
    fireEvent.click(publish);
    await waitFor(() => expect(cardOf("a").classList.contains("is-busy")).toBe(true));
    expect(document.activeElement).toBe(publish);
    await act(async () => gate.resolve({ status: 200 }));
    await waitFor(() => expect(cardOf("a").classList.contains("is-busy")).toBe(false));
    expect(cardOf("a").contains(document.activeElement)).toBe(true);
  });

  test.each([
    ["Delete of a middle card", "b", "Delete", "c"],
    ["Delete of the last card", "c", "Delete", "b"],
    ["Archive of a middle card", "b", "Archive", "c"],
  ])("after %s the focus goes to the card in its place", async (_name, id, action, next) => {
    await mount([code("a", { createdOn: "2026-03-03T00:00:00.000Z" }), code("b", { createdOn: "2026-03-02T00:00:00.000Z" }), code("c", { createdOn: "2026-03-01T00:00:00.000Z" })]);
    expect(names()).toEqual(["A", "B", "C"]);
    cardOf(id).querySelector<HTMLElement>(".qd-menu > button")!.focus();
    menu(id, action);
    if (action === "Delete") {
      await waitFor(() => expect(document.querySelector(".qd-modal")).not.toBeNull());
      fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((x) => x.textContent === "Delete")!);
    }
    await waitFor(() => expect(cards()).toHaveLength(2));
    await waitFor(() => expect(document.activeElement).toBe(cardOf(next).querySelector(".qd-qcard-art")));
  });

  test("a card taken away by a reload while its delete confirmation is open: closing it gives the focus to the card in its place", async () => {
    await mount([code("a", { createdOn: "2026-03-03T00:00:00.000Z" }), code("b", { createdOn: "2026-03-02T00:00:00.000Z" }), code("c", { createdOn: "2026-03-01T00:00:00.000Z" })]);
    const held = holdReloads();
    // deleted elsewhere: the reload after the archive answers without it
    codes = codes.filter((c) => c.id !== "b");
    menu("a", "Archive");
    await waitFor(() => expect(held).toHaveLength(1));
    cardOf("b").querySelector<HTMLElement>(".qd-menu > button")!.focus();
    menu("b", "Delete");
    await waitFor(() => expect(document.querySelector(".qd-modal")!.contains(document.activeElement)).toBe(true));
    await act(async () => {
      held[0].gate.resolve({ status: 200 });
      await new Promise((r) => setTimeout(r, 30));
    });
    expect(names()).toEqual(["C"]);
    fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((x) => x.textContent === "Cancel")!);
    await waitFor(() => expect(document.activeElement).toBe(cardOf("c").querySelector(".qd-qcard-art")));
  });

  test("a refused action toasts the error and leaves the list as it was, without reloading", async () => {
    await mount([code("a")]);
    service.routes["POST /qrcodes"] = () => ({ status: 500, body: { error: "boom" } });
    menu("a", "Archive");
    await waitFor(() => expect(toasts()).toEqual([["Something went wrong. Please try again.", "error"]]));
    expect(service.calls.filter((s) => s.method === "GET")).toHaveLength(1);
    expect(names()).toEqual(["A"]);
    expect(cardOf("a").classList.contains("is-busy")).toBe(false);
  });

  test("menu entries, in order, for a live and an archived code", async () => {
    await mount([code("a"), code("b", { isArchived: true })]);
    const labels = (id: string) => {
      fireEvent.click(cardOf(id).querySelector(".qd-menu > button")!);
      return Array.from(cardOf(id).querySelectorAll('[role="menuitem"]')).map((b) => [b.textContent, b.classList.contains("is-danger")]);
    };
    const common = [["Edit", false], ["Statistics", false], ["Copy link", false], ["Download PNG", false], ["Download SVG", false]];
    expect(labels("a")).toEqual([...common, ["Archive", false], ["Delete", true]]);
    fireEvent.click(chip("Archived"));
    expect(labels("b")).toEqual([...common, ["Restore", false], ["Delete", true]]);
  });
});

describe("cards drawn again only for their own changes", () => {
  const place = (id: string) => [cardOf(id).getAttribute("aria-posinset"), cardOf(id).getAttribute("aria-setsize")];

  test("a search that keeps a card keeps its element, and its place follows the list", async () => {
    await mount([code("a", { name: "Alpha menu" }), code("b", { name: "Beta menu" }), code("c", { name: "Gamma" })]);
    const order = names();
    const art = cardOf("b").querySelector(".qd-qcard-art");
    expect(place("b")).toEqual([String(order.indexOf("Beta menu") + 1), "3"]);
    fireEvent.input(document.querySelector(".qd-search input")!, { target: { value: "menu" } });
    const kept = order.filter((n) => n.endsWith("menu"));
    expect(names()).toEqual(kept);
    expect(cardOf("b").querySelector(".qd-qcard-art")).toBe(art);
    expect(place("b")).toEqual([String(kept.indexOf("Beta menu") + 1), "2"]);
  });

  test("a new language and a new domain reach the cards; copying takes the new address", async () => {
    await mount([code("a", { scans: { total: 1234, last30: 0 } })]);
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text: string) => void written.push(text) }, configurable: true });
    act(() => shell.setLang("fr"));
    expect(cardOf("a").querySelector(".qd-qcard-art")!.getAttribute("aria-label")).toBe("Modifier");
    expect(cardOf("a").querySelector(".qd-qcard-scans strong")!.textContent).toBe((1234).toLocaleString("fr-FR"));
    act(() => shell.setSite({ ...site, domain: "go.example.org" }));
    expect(cardOf("a").querySelector(".qd-qcard-url")!.textContent).toBe("go.example.org/c/a");
    fireEvent.click(cardOf("a").querySelector(".qd-qcard-copy")!);
    await waitFor(() => expect(written).toEqual(["https://go.example.org/c/a"]));
  });

  test("after an archive the card's menu, made as it opens, offers Restore", async () => {
    await mount([code("a")]);
    menu("a", "Archive");
    await waitFor(() => expect(toasts()).toEqual([["QR code archived", "ok"]]));
    fireEvent.click(chip("Archived"));
    await waitFor(() => expect(names()).toEqual(["A"]));
    menu("a", "Restore");
    await waitFor(() => expect(service.calls.filter((s) => s.method === "POST").map((s) => s.body.action)).toEqual(["archive", "restore"]));
  });
});

describe("delete", () => {
  const dialog = () => document.querySelector<HTMLElement>(".qd-modal");
  const footButton = (label: string) =>
    Array.from(dialog()!.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((b) => b.textContent === label)!;

  test("asks first; Cancel sends nothing", async () => {
    await mount([code("menu", { name: "Spring menu" })]);
    menu("menu", "Delete");
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Delete “Spring menu”?");
    expect(dialog()!.textContent).toContain("Printed codes will lead to a missing page.");
    fireEvent.click(footButton("Cancel"));
    expect(dialog()).toBeNull();
    expect(service.calls.filter((s) => s.method === "DELETE")).toHaveLength(0);
  });

  test("confirmed: the code goes and the deletion is toasted", async () => {
    await mount([code("a b"), code("keep")]);
    menu("a b", "Delete");
    fireEvent.click(footButton("Delete"));
    await waitFor(() => expect(toasts()).toEqual([["QR code deleted", "ok"]]));
    expect(service.calls.find((s) => s.method === "DELETE")!.path).toBe("/qrcodes?site=site%201&id=a%20b");
    expect(names()).toEqual(["Keep"]);
    expect(dialog()).toBeNull();
  });

  test("the delete button is disabled while it runs", async () => {
    await mount([code("a")]);
    const gate = deferred<Answer>();
    service.routes["DELETE /qrcodes"] = () => gate.promise;
    menu("a", "Delete");
    fireEvent.click(footButton("Delete"));
    await waitFor(() => expect(footButton("Delete").disabled).toBe(true));
    await act(async () => gate.resolve({ status: 204 }));
    await waitFor(() => expect(dialog()).toBeNull());
  });

  test("a failed deletion toasts the error, closes the dialog and keeps the code", async () => {
    await mount([code("a")]);
    service.routes["DELETE /qrcodes"] = () => "network";
    menu("a", "Delete");
    fireEvent.click(footButton("Delete"));
    await waitFor(() => expect(toasts()).toEqual([["Cannot connect. Check your network.", "error"]]));
    expect(dialog()).toBeNull();
    expect(names()).toEqual(["A"]);
    expect(cardOf("a").classList.contains("is-busy")).toBe(false);
  });
});

describe("link, files and statistics", () => {
  function clipboard(writeText: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  }

  test("copying writes the public address; when that fails the address is toasted", async () => {
    await mount([code("menu")]);
    const written: string[] = [];
    clipboard(async (text) => void written.push(text));
    fireEvent.click(cardOf("menu").querySelector(".qd-qcard-copy")!);
    await waitFor(() => expect(toasts()).toEqual([["Link copied", "ok"]]));
    menu("menu", "Copy link");
    await waitFor(() => expect(written).toEqual(["https://qr.example.com/c/menu", "https://qr.example.com/c/menu"]));

    clipboard(async () => {
      throw new Error("denied");
    });
    fireEvent.click(cardOf("menu").querySelector(".qd-qcard-copy")!);
    await waitFor(() => expect(toasts().at(-1)).toEqual(["https://qr.example.com/c/menu", "ok"]));
  });

  test("SVG download saves the code's public address in its style as qr-<slug>.svg", async () => {
    await mount([code("menu")]);
    menu("menu", "Download SVG");
    await waitFor(() => expect(service.saved.map((f) => f.name)).toEqual(["qr-menu.svg"]));
    const expected = buildQrSvg("https://qr.example.com/c/menu", withLogo(site.library.templates[0].style, site.library));
    expect(service.saved[0].text).toBe(expected);
    expect(toasts()).toEqual([]);
  });

  test("a failed download toasts the default error", async () => {
    await mount([code("menu")]);
    installPlatformAdapter({
      saveFile: async () => {
        throw new Error("disk full");
      },
    });
    menu("menu", "Download SVG");
    await waitFor(() => expect(toasts()).toEqual([["Something went wrong. Please try again.", "error"]]));
  });

  test("the scans button and the menu open the code's statistics", async () => {
    await mount([code("menu")]);
    fireEvent.click(cardOf("menu").querySelector(".qd-qcard-scans")!);
    menu("menu", "Statistics");
    expect(shell.go.mock.calls).toEqual([
      ["stats", { slug: "menu" }],
      ["stats", { slug: "menu" }],
    ]);
  });
});

describe("editor hand-off", () => {
  test("a create hand-over opens a new editor once and is cleared", async () => {
    await mount([code("a", { category: "Zeta" }), code("b", { category: "Alpha", isArchived: true })], { create: true });
    await waitFor(() => expect(editor.mounts.map((m) => m.item)).toEqual(["new"]));
    expect(shell.clearFocus).toHaveBeenCalledTimes(1);
    // suggestions follow the list, archived codes included
    await waitFor(() => expect(editor.props!.categories).toEqual(["Alpha", "Zeta"]));
    expect(editor.props!.site).toBe(site);
    expect(editor.props!.app).toBe(true);
  });

  test("a stats hand-over is not the list's to clear", async () => {
    await mount([code("a")], { slug: "a" });
    expect(shell.clearFocus).not.toHaveBeenCalled();
    expect(editor.mounts).toEqual([]);
  });

  test("a create request while an existing code is open replaces it by an empty editor; while new, nothing", async () => {
    await mount([code("a")]);
    fireEvent.click(cardOf("a").querySelector(".qd-qcard-art")!);
    await waitFor(() => expect(editor.mounts).toEqual([{ item: "a", categories: [] }]));
    act(() => shell.setFocus({ create: true }));
    await waitFor(() => expect(editor.mounts.map((m) => m.item)).toEqual(["a", "new"]));
    expect(document.querySelector('[data-testid="editor"]')!.textContent).toBe("new");

    act(() => shell.setFocus({ create: true }));
    await waitFor(() => expect(shell.clearFocus).toHaveBeenCalledTimes(2));
    expect(editor.mounts.map((m) => m.item)).toEqual(["a", "new"]);
  });

  test("a created code goes first with zero scans and the editor stays; create another mounts a fresh one", async () => {
    await mount([code("old", { createdOn: "2026-05-01T00:00:00.000Z", scans: { total: 9, last30: 9 } })]);
    fireEvent.click(document.querySelector(".qd-toolbar .qd-btn-primary")!);
    await waitFor(() => expect(editor.mounts).toHaveLength(1));
    const { scans: _s, ...created } = code("fresh", { createdOn: "2020-01-01T00:00:00.000Z" });
    act(() => editor.props!.onSaved(created as QrCodeItem, true));
    expect(names()).toEqual(["Fresh", "Old"]);
    expect(cardOf("fresh").querySelector(".qd-qcard-scans strong")!.textContent).toBe("0");
    expect(document.querySelector('[data-testid="editor"]')).not.toBeNull();

    act(() => editor.props!.onAnother!());
    await waitFor(() => expect(editor.mounts.map((m) => m.item)).toEqual(["new", "new"]));
    act(() => editor.props!.onClose());
    expect(document.querySelector('[data-testid="editor"]')).toBeNull();
  });

  test("a code created before the first list arrives is not lost by that older answer", async () => {
    const gate = deferred<Answer>();
    service.routes["GET /qrcodes"] = () => gate.promise;
    codes = [];
    render(<Harness initialFocus={{ create: true }} />);
    await waitFor(() => expect(editor.props).not.toBeNull());
    const { scans: _s, ...created } = code("fresh");
    act(() => editor.props!.onSaved(created as QrCodeItem, true));
    await act(async () => gate.resolve({ status: 200, body: { items: [code("old", { scans: { total: 4, last30: 4 } })] } }));
    await waitFor(() => expect(names()).toEqual(["Fresh", "Old"]));
    expect(cardOf("fresh").querySelector(".qd-qcard-scans strong")!.textContent).toBe("0");
  });

  describe("a created code that the service's list does not hold yet (it lags behind its own creations)", () => {
    let lagging: Set<string>;
    afterEach(() => vi.useRealTimers());
    const footDelete = () =>
      fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((b) => b.textContent === "Delete")!);
    // each reload comes after an archive of the code named
    const archive = async (id: string) => {
      const gets = () => service.calls.filter((c) => c.method === "GET").length;
      const before = gets();
      menu(id, "Archive");
      await waitFor(() => expect(gets()).toBe(before + 1));
      // the busy mark stays until the reload has ended
      await waitFor(() => expect(cards().some((c) => c.classList.contains("is-busy"))).toBe(false));
    };

    test.each<[string, () => Promise<void>, string[]]>([
      ["stays first over answers that lack it, as the list showed it", async () => undefined, ["Fresh", "C"]],
      [
        "gives way to the service's own once an answer holds it",
        async () => {
          lagging.clear();
          Object.assign(codes[0], { name: "Fresh as stored", scans: { total: 5, last30: 5 } });
        },
        ["Fresh as stored", "C"],
      ],
      ["is kept for a minute only", async () => void vi.setSystemTime(Date.now() + 61_000), ["C"]],
      [
        "is not brought back once deleted here",
        async () => {
          menu("fresh", "Delete");
          footDelete();
          await waitFor(() => expect(toasts()).toContainEqual(["QR code deleted", "ok"]));
        },
        ["C"],
      ],
    ])("%s", async (_name, meanwhile, after) => {
      vi.useFakeTimers({ toFake: ["Date"] });
      await mount([code("a"), code("b"), code("c")]);
      lagging = new Set(["fresh"]);
      service.routes["GET /qrcodes"] = () => ({ status: 200, body: { items: codes.filter((c) => !lagging.has(c.id)) } });
      fireEvent.click(document.querySelector(".qd-toolbar .qd-btn-primary")!);
      await waitFor(() => expect(editor.mounts).toHaveLength(1));
      const { scans: _s, ...created } = code("fresh");
      // the service has it, and its list does not show it yet
      codes.unshift({ ...created } as QrCodeItem);
      act(() => editor.props!.onSaved(created as QrCodeItem, true));
      act(() => editor.props!.onClose());
      // switched off while the service's list still lacks it
      fireEvent.click(switchOf("fresh")!);
      await waitFor(() => expect(toasts()).toEqual([["QR code turned off", "ok"]]));
      await archive("a");
      expect(names()).toEqual(["Fresh", "B", "C"]);
      expect(checked("fresh")).toBe("false");
      await meanwhile();
      await archive("b");
      expect(names()).toEqual(after);
      if (after[0] === "Fresh as stored") expect(cardOf("fresh").querySelector(".qd-qcard-scans strong")!.textContent).toBe("5");
    });
  });

  test("an edit answered after its code was deleted here does not bring the code back", async () => {
    await mount([code("a"), code("b")]);
    menu("a", "Edit");
    await waitFor(() => expect(editor.mounts.map((m) => m.item)).toEqual(["a"]));
    const closed = editor.props!;
    act(() => closed.onClose());
    menu("a", "Delete");
    fireEvent.click(Array.from(document.querySelectorAll<HTMLButtonElement>(".qd-modal-foot button")).find((b) => b.textContent === "Delete")!);
    await waitFor(() => expect(toasts()).toEqual([["QR code deleted", "ok"]]));
    act(() => closed.onSaved({ ...strip(code("a")), name: "Renamed" } as QrCodeItem, false));
    expect(names()).toEqual(["B"]);
  });

  test("a replaced editor's callbacks only update the list: they never close or replace the current one", async () => {
    await mount([code("a", { scans: { total: 7, last30: 1 } }), code("b")]);
    menu("a", "Edit");
    await waitFor(() => expect(editor.mounts.map((m) => m.item)).toEqual(["a"]));
    const first = editor.props!;
    act(() => first.onClose());
    menu("b", "Edit");
    await waitFor(() => expect(editor.mounts.map((m) => m.item)).toEqual(["a", "b"]));
    act(() => first.onSaved({ ...strip(codes[0]), name: "Renamed" } as QrCodeItem, false));
    act(() => first.onClose());
    act(() => first.onAnother!());
    expect(names()).toEqual(["Renamed", "B"]);
    expect(cardOf("a").querySelector(".qd-qcard-scans strong")!.textContent).toBe("7");
    expect(document.querySelector('[data-testid="editor"]')!.textContent).toBe("B");
    expect(editor.mounts.map((m) => m.item)).toEqual(["a", "b"]);
  });

  test("a changed code replaces its entry, keeps its scans, and the editor closes", async () => {
    await mount([code("a", { scans: { total: 7, last30: 1 } }), code("b")]);
    menu("a", "Edit");
    await waitFor(() => expect(editor.mounts).toEqual([{ item: "a", categories: [] }]));
    act(() => editor.props!.onSaved({ ...strip(codes[0]), name: "Renamed", category: "New" } as QrCodeItem, false));
    expect(document.querySelector('[data-testid="editor"]')).toBeNull();
    expect(names()).toEqual(["Renamed", "B"]);
    expect(cardOf("a").querySelector(".qd-qcard-scans strong")!.textContent).toBe("7");
  });
});

describe("drag-out", () => {
  let prepares: { slug: string; svg: string; png: number[] }[];
  let starts: DragFiles[];
  let prepareAnswer: () => Promise<DragFiles>;

  beforeEach(() => {
    prepares = [];
    starts = [];
    prepareAnswer = async () => ["/tmp/pelmora-drag/qr-a.svg", "/tmp/pelmora-drag/qr-a-preview.png"];
    installPlatformAdapter({
      dragOut: {
        prepare: (slug, svg, png) => {
          prepares.push({ slug, svg, png: Array.from(png) });
          return prepareAnswer();
        },
        start: (files) => void starts.push(files),
      },
    });
  });

  const press = (el: Element, x: number, y: number, button = 0) => fireEvent.mouseDown(el, { button, buttons: button === 0 ? 1 : 2, clientX: x, clientY: y });
  const move = (el: Element, x: number, y: number, buttons = 1) => fireEvent.mouseMove(el, { buttons, clientX: x, clientY: y });

  test("entering a card prepares its files once, with the public address and the group id", async () => {
    await mount([code("a")]);
    const card = cardOf("a");
    expect(card.classList.contains("is-draggable")).toBe(true);
    expect(card.querySelector(".qd-qcard-art")!.getAttribute("title")).toBe("Drag this QR code into another app to drop it there");
    // named after what a press does; the drag hint is read as its description
    expect(card.querySelector(".qd-qcard-art")!.getAttribute("aria-label")).toBe("Edit");
    fireEvent.pointerEnter(card);
    fireEvent.pointerEnter(card);
    await waitFor(() => expect(prepares).toHaveLength(1));
    fireEvent.pointerEnter(card);
    await new Promise((r) => setTimeout(r, 10));
    expect(prepares).toEqual([{ slug: "a", svg: "<svg>https://qr.example.com/c/a|pel.site 1.a</svg>", png: [1, 2] }]);
  });

  test("a drag starts at 6 pixels, not at 5, and swallows the click that follows", async () => {
    await mount([code("a")]);
    const card = cardOf("a");
    fireEvent.pointerEnter(card);
    await waitFor(() => expect(prepares).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));

    const art = card.querySelector(".qd-qcard-art")!;
    press(art, 100, 100);
    move(art, 105, 100);
    expect(starts).toEqual([]);
    move(art, 106, 100);
    expect(starts).toEqual([["/tmp/pelmora-drag/qr-a.svg", "/tmp/pelmora-drag/qr-a-preview.png"]]);
    move(art, 140, 100);
    expect(starts).toHaveLength(1);
    fireEvent.click(art);
    expect(editor.mounts).toEqual([]);

    await new Promise((r) => setTimeout(r, 450));
    fireEvent.click(art);
    await waitFor(() => expect(editor.mounts).toEqual([{ item: "a", categories: [] }]));
  });

  test.each([
    ["the secondary button", (el: Element) => (press(el, 0, 0, 2), move(el, 20, 0, 2))],
    ["a move after the button was released", (el: Element) => (press(el, 0, 0), fireEvent.mouseUp(el), move(el, 20, 0))],
    ["a move without the primary button held", (el: Element) => (press(el, 0, 0), move(el, 20, 0, 0))],
  ])("%s never starts a drag", async (_name, gesture) => {
    await mount([code("a")]);
    fireEvent.pointerEnter(cardOf("a"));
    await waitFor(() => expect(prepares).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    gesture(cardOf("a"));
    expect(starts).toEqual([]);
  });

  test("nothing prepared yet: the gesture ends without a drag; a failed preparation is silent and retried later", async () => {
    await mount([code("a")]);
    prepareAnswer = () => Promise.reject("too large");
    fireEvent.pointerEnter(cardOf("a"));
    await waitFor(() => expect(prepares).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    press(cardOf("a"), 0, 0);
    move(cardOf("a"), 10, 0);
    expect(starts).toEqual([]);
    expect(toasts()).toEqual([]);

    prepareAnswer = async () => ["/s.svg", "/p.png"];
    fireEvent.pointerEnter(cardOf("a"));
    await waitFor(() => expect(prepares).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 0));
    press(cardOf("a"), 0, 0);
    move(cardOf("a"), 10, 0);
    expect(starts).toEqual([["/s.svg", "/p.png"]]);
  });

  test("a code whose look changed is prepared again", async () => {
    await mount([code("a")]);
    fireEvent.pointerEnter(cardOf("a"));
    await waitFor(() => expect(prepares).toHaveLength(1));
    menu("a", "Edit");
    await waitFor(() => expect(editor.props).not.toBeNull());
    act(() => editor.props!.onSaved({ ...strip(codes[0]), qrStyle: "newlook1" } as QrCodeItem, false));
    fireEvent.pointerEnter(cardOf("a"));
    await waitFor(() => expect(prepares).toHaveLength(2));
  });

  test("without a drag-out service there is no drag at all", async () => {
    installPlatformAdapter({ dragOut: null });
    await mount([code("a")]);
    const card = cardOf("a");
    expect(card.classList.contains("is-draggable")).toBe(false);
    expect(card.querySelector(".qd-qcard-art")!.getAttribute("title")).toBe("Edit");
    fireEvent.pointerEnter(card);
    await new Promise((r) => setTimeout(r, 10));
    expect(prepares).toEqual([]);
  });
});

describe("a long list", () => {
  const many = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      code("c" + i, { name: "Card " + i, createdOn: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString() }),
    );

  test("draws its first cards and pads for the others; search and filters reach every code", async () => {
    await mount(many(400));
    const drawn = cards().length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(400);
    expect(names().slice(0, 3)).toEqual(["Card 0", "Card 1", "Card 2"]);
    // a screen reader hears the whole list's length, not the drawn part's
    const place = (card: HTMLElement) => [card.getAttribute("aria-posinset"), card.getAttribute("aria-setsize")];
    expect(place(cards()[1])).toEqual(["2", "400"]);
    const grid = document.querySelector<HTMLElement>(".qd-qr-grid")!;
    expect(parseFloat(grid.style.paddingBottom)).toBeGreaterThan(0);
    expect(chip("All").textContent).toBe("All400");

    const search = document.querySelector<HTMLInputElement>(".qd-search input")!;
    fireEvent.input(search, { target: { value: "card 399" } });
    await waitFor(() => expect(names()).toEqual(["Card 399"]));
    expect(grid.style.paddingBottom).toBe("");
    expect(place(cards()[0])).toEqual(["1", "1"]);

    fireEvent.input(search, { target: { value: "" } });
    await waitFor(() => expect(cards()).toHaveLength(drawn));
    fireEvent.click(switchOf("c2")!);
    await waitFor(() => expect(toasts()).toContainEqual(["QR code turned off", "ok"]));
    expect(chip("Off").textContent).toBe("Off1");
  });
});
