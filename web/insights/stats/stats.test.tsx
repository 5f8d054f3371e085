import { act, cleanup, fireEvent, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SiteDetail, SiteStatsReport } from "../../foundation/account/records";
import { dictionaries } from "../../foundation/dictionaries";
import { installPlatformAdapter, platformAdapter } from "../../foundation/platformAdapter";
import { fakeApp, fakeFetch, pageTree, renderPage, site as summary } from "../charts/testRender";
import { SiteStats, StatsPage, campaignGroups, codeChoices, codeRows, languageName } from ".";

const saved = { ...platformAdapter };
afterEach(() => {
  cleanup();
  installPlatformAdapter(saved);
  vi.useRealTimers();
});

const detail = (fields: Partial<SiteDetail> = {}): SiteDetail =>
  ({ id: "s1", role: "owner", domain: "x.test", domains: [], countScans: true, collection: { slug: "qr" }, ...fields }) as SiteDetail;

function emptyHeat() {
  return Array.from({ length: 7 }, () => new Array<number>(24).fill(0));
}

function makeReport(fields: Partial<SiteStatsReport> = {}): SiteStatsReport {
  const heat = emptyHeat();
  heat[3][14] = 9;
  return {
    scans: 10,
    unique: 8,
    previous: { scans: 8, unique: 10 },
    total: 1234,
    days: Array.from({ length: 7 }, (_, i) => ({ day: `2026-03-0${i + 1}`, n: i === 6 ? 10 : 0, u: i === 6 ? 8 : 0 })),
    heat,
    countries: [
      { country: "FR", n: 6 },
      { country: "", n: 4 },
    ],
    regions: [{ key: "FR|", n: 3 }, { key: "BE|Wallonie", n: 1 }],
    cities: [],
    devices: [
      { device: "desktop", n: 5 },
      { device: "console" as "mobile", n: 5 },
    ],
    os: [{ key: "ios", n: 2 }, { key: "beos", n: 1 }],
    browsers: [{ key: "samsung", n: 3 }],
    langs: [{ key: "fr", n: 2 }, { key: "!!", n: 1 }],
    meta: [
      { slug: "menu", name: "Menu", campaign: "spring", source: "qr", medium: "print", category: "Food" },
      { slug: "card", name: "", campaign: "", source: "qr", medium: "", category: "" },
      { slug: "flyer", name: "Flyer", campaign: "spring", source: "", medium: "", category: "Food" },
    ],
    codes: { menu: { n: 6, u: 5, prev: 4 }, card: { n: 4, u: 3, prev: 0 } },
    items: { card: { total: 90, last30: 7 }, menu: { total: 1000, last30: 20 }, flyer: { total: 144, last30: 0 } },
    ...fields,
  };
}

type Answer = SiteStatsReport | Response | Promise<SiteStatsReport | Response>;
function serve(answer: (path: string) => Answer) {
  const f = fakeFetch((path) => answer(path));
  const saveFile = vi.fn(async (_blob: Blob, _name: string) => {});
  installPlatformAdapter({ base: "https://svc.test", token: async () => "tok", fetch: f.fn as never, saveFile });
  return { ...f, saveFile };
}

const query = (path: string) => Object.fromEntries(new URL("https://x" + path).searchParams);
const kpiValues = (c: Element) => Array.from(c.querySelectorAll(".qd-kpi-value")).map((k) => k.textContent);
const kpiSubs = (c: Element) => Array.from(c.querySelectorAll(".qd-kpi")).map((k) => k.querySelector(".qd-kpi-sub")?.textContent ?? "");

function show(lang: "en" | "fr" = "en", app = fakeApp(), d = detail()) {
  return renderPage(lang, app, <SiteStats site={d} />);
}

describe("derived lists", () => {
  it("orders code rows by period scans, then last 30 days, then total, taking counts from codes", () => {
    const r = makeReport({
      items: { a: { total: 5, last30: 1 }, b: { total: 9, last30: 1 }, c: { total: 1, last30: 3 }, d: { total: 9, last30: 1 } },
      codes: { a: { n: 2, u: 1, prev: 0 } },
    });
    expect(codeRows(r).map((x) => [x.slug, x.n, x.u])).toEqual([
      ["a", 2, 1],
      ["c", 0, 0],
      ["b", 0, 0],
      ["d", 0, 0],
    ]);
  });

  it("breaks ties in the report's order, all-digit slugs included", () => {
    // JSON.parse lists "2024" and "7" before "menu" whatever the text's order: meta keeps it
    const r = makeReport({
      meta: ["menu", "2024", "7"].map((slug) => ({ slug, name: "", campaign: "", source: "", medium: "", category: "" })),
      codes: {},
      items: JSON.parse('{"menu": {"total": 1, "last30": 1}, "2024": {"total": 1, "last30": 1}, "7": {"total": 1, "last30": 1}, "99": {"total": 1, "last30": 1}}'),
    });
    expect(codeRows(r).map((x) => x.slug)).toEqual(["menu", "2024", "7", "99"]);
  });

  it("lists each code of meta and items once, by display name", () => {
    const r = makeReport({ items: { zed: { total: 0, last30: 0 }, menu: { total: 0, last30: 0 } } });
    expect(codeChoices(r).map((c) => c.name)).toEqual(["/card", "/zed", "Flyer", "Menu"]);
  });

  it("groups codes by the chosen field, by scans then number of codes, first appearance breaking ties", () => {
    const r = makeReport();
    expect(campaignGroups(r, "campaign").map((g) => [g.key, g.codes, g.n, g.prev])).toEqual([
      ["spring", 2, 6, 4],
      ["", 1, 4, 0],
    ]);
    expect(campaignGroups(r, "source").map((g) => [g.key, g.codes, g.n])).toEqual([
      ["qr", 2, 10],
      ["", 1, 0],
    ]);
    const tie = makeReport({ codes: {}, meta: [{ slug: "a", name: "", campaign: "x", source: "", medium: "", category: "" }, { slug: "b", name: "", campaign: "y", source: "", medium: "", category: "" }, { slug: "c", name: "", campaign: "y", source: "", medium: "", category: "" }] });
    expect(campaignGroups(tie, "campaign").map((g) => g.key)).toEqual(["y", "x"]);
  });

  it.each([
    ["fr", "en", "French"],
    ["fr", "fr", "Français"],
    ["!!", "en", "!!"],
  ] as const)("names the language %s in %s as %s", (code, lang, want) => {
    expect(languageName(code, lang)).toBe(want);
  });
});

describe("SiteStats loading", () => {
  it("asks for the site over 30 days, then the chosen period, marking the current one", async () => {
    const s = serve(() => makeReport());
    const { container, getByRole } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    expect(s.calls.map((c) => query(c.path))).toEqual([{ site: "s1", days: "30" }]);
    expect(s.calls[0].path.startsWith("/stats?site=s1&days=30")).toBe(true);
    const group = getByRole("radiogroup", { name: "Period" });
    const buttons = within(group).getAllByRole("radio");
    expect(buttons.map((b) => b.textContent)).toEqual(["7 days", "30 days", "90 days", "1 year"]);
    expect(buttons.map((b) => b.classList.contains("is-on"))).toEqual([false, true, false, false]);
    fireEvent.click(buttons[0]);
    await waitFor(() => expect(s.calls).toHaveLength(2));
    expect(query(s.calls[1].path)).toEqual({ site: "s1", days: "7" });
    await waitFor(() => expect(buttons[0].getAttribute("aria-checked")).toBe("true"));
  });

  it("starts on the code handed over by the navigation focus and clears it once", async () => {
    const s = serve(() => makeReport());
    const app = fakeApp({ focus: { slug: "menu" } });
    const { container, findByRole } = show("en", app);
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    expect(query(s.calls[0].path)).toEqual({ site: "s1", days: "30", slug: "menu" });
    expect(app.clearFocus).toHaveBeenCalledTimes(1);
    expect((await findByRole("heading", { level: 2, name: "Menu" })).textContent).toBe("Menu");
    expect((container.querySelector("select") as HTMLSelectElement).value).toBe("menu");
  });

  it("leaves a focus that is not a slug alone and starts on all codes", async () => {
    const s = serve(() => makeReport());
    const app = fakeApp({ focus: { create: true } });
    show("en", app);
    await waitFor(() => expect(s.calls).toHaveLength(1));
    expect(query(s.calls[0].path)).toEqual({ site: "s1", days: "30" });
    expect(app.clearFocus).not.toHaveBeenCalled();
  });

  it("form-encodes a slug with reserved characters", async () => {
    const s = serve(() => makeReport());
    show("en", fakeApp({ focus: { slug: "a&b c" } }), detail({ id: "site/1" }));
    await waitFor(() => expect(s.calls).toHaveLength(1));
    expect(s.calls[0].path).toBe("/stats?site=site%2F1&days=30&slug=a%26b+c");
  });

  it("shows only the latest answer when an earlier request settles late", async () => {
    let releaseWeek!: (r: SiteStatsReport) => void;
    const week = new Promise<SiteStatsReport>((res) => (releaseWeek = res));
    const s = serve((path) => ({ "7": week, "90": makeReport({ scans: 77 }) })[query(path).days] ?? makeReport({ scans: 1 }));
    const { container, getByText } = show();
    await waitFor(() => expect(kpiValues(container)[0]).toBe("1"));
    fireEvent.click(getByText("7 days"));
    fireEvent.click(getByText("90 days"));
    await waitFor(() => expect(kpiValues(container)[0]).toBe("77"));
    await act(async () => releaseWeek(makeReport({ scans: 5 })));
    await new Promise((r) => setTimeout(r, 20));
    expect(kpiValues(container)[0]).toBe("77");
    expect(container.querySelector(".qd-toolbar .qd-spinner")).toBeNull();
    expect(s.calls.map((c) => query(c.path).days)).toEqual(["30", "7", "90"]);
  });

  it("keeps the report on screen with a spinner while reloading", async () => {
    let release!: (r: SiteStatsReport) => void;
    serve((path) => (query(path).days === "90" ? new Promise<SiteStatsReport>((res) => (release = res)) : makeReport()));
    const { container, getByText } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    expect(container.querySelector(".qd-toolbar .qd-spinner")).toBeNull();
    fireEvent.click(getByText("90 days"));
    await waitFor(() => expect(container.querySelector(".qd-toolbar .qd-spinner")).not.toBeNull());
    expect(kpiValues(container)[0]).toBe("10");
    await act(async () => release(makeReport({ scans: 3 })));
    await waitFor(() => expect(container.querySelector(".qd-toolbar .qd-spinner")).toBeNull());
    expect(kpiValues(container)[0]).toBe("3");
  });

  it("shows the stats placeholder before the first report", () => {
    serve(() => new Promise(() => {}));
    const { container } = show();
    expect(container.querySelector("[aria-busy]")).not.toBeNull();
    expect(container.querySelector(".qd-kpi-value")).toBeNull();
  });

  it.each([
    ["network", () => { throw new TypeError("offline"); }, "Cannot connect. Check your network."],
    ["service", () => new Response(JSON.stringify({ error: "not_connected" }), { status: 409 }), dictionaries.en.errors.not_connected],
  ])("replaces the whole body by the error state on a %s failure", async (_n, answer, text) => {
    serve(answer as never);
    const { container, findByText } = show();
    await findByText(text);
    expect(container.querySelector(".qd-empty")).not.toBeNull();
    expect(container.querySelector(".qd-toolbar")).toBeNull();
    expect(container.querySelector(".qd-kpi")).toBeNull();
    expect(container.querySelector("button")).toBeNull();
  });
});

describe("SiteStats figures", () => {
  it("shows the five key figures with their trends", async () => {
    serve(() => makeReport());
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    // per day 10 / 30 = 0.333 -> 0.3; per person 10 / 8 = 1.25; best Thursday 14
    expect(kpiValues(container)).toEqual(["10", "8", "0.3", "1.25", "Thu · 2 pm"]);
    expect(kpiSubs(container)).toEqual(["↑ 25 %", "↓ 20 %", "1,234 since the start", "Returns to the same QR code", "Scanners' local time"]);
  });

  it("speaks French: decimal comma, 24-hour moment", async () => {
    serve((path) => makeReport({ scans: query(path).days === "7" ? 10 : 10 }));
    const { container, getByText } = show("fr");
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    fireEvent.click(getByText("7 jours"));
    await waitFor(() => expect(kpiValues(container)[2]).toBe("1,4"));
    expect(kpiValues(container)[3]).toBe("1,25");
    expect(kpiValues(container)[4]).toBe("Jeu · 14 h");
  });

  it.each([
    ["a year with one scan", 365, 1, "0"],
    ["a week with 10 scans", 7, 10, "1.4"],
    ["rounds to the nearest tenth", 30, 44, "1.5"],
  ])("per day for %s reads %s", async (_n, days, scans, want) => {
    serve(() => makeReport({ scans }));
    const { container, getByText } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const label = { 7: "7 days", 30: "30 days", 365: "1 year" }[days as 7 | 30 | 365];
    fireEvent.click(getByText(label));
    await waitFor(() => expect(kpiValues(container)[2]).toBe(want));
  });

  it.each([
    [9, 8, "1.13"],
    [1, 8, "0.13"],
    [10, 3, "3.33"],
  ])("scans per person for %i scans by %i people reads %s, halves upward", async (scans, unique, want) => {
    serve(() => makeReport({ scans, unique }));
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)[3]).toBe(want));
  });

  it("takes scans from the days without scans and unique, with a 100 % fall in unique scans", async () => {
    serve(() => makeReport({ scans: undefined, unique: undefined }));
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    expect(kpiValues(container).slice(0, 4)).toEqual(["10", "0", "0.3", "—"]);
    expect(kpiSubs(container)[1]).toBe("↓ 100 %");
  });

  it("shows no trend without a previous period, nor on scans when it had none", async () => {
    serve(() => makeReport({ previous: undefined }));
    let r = show();
    await waitFor(() => expect(kpiValues(r.container)).toHaveLength(5));
    expect(r.container.querySelectorAll(".qd-delta")).toHaveLength(0);
    cleanup();
    serve(() => makeReport({ previous: { scans: 0, unique: 4 } }));
    r = show();
    await waitFor(() => expect(kpiValues(r.container)).toHaveLength(5));
    expect(kpiSubs(r.container).slice(0, 2)).toEqual(["", "↑ 100 %"]);
  });

  it("gives the best moment to the earliest of equal cells, and a dash when there is none", async () => {
    const heat = emptyHeat();
    heat[1][8] = 4;
    heat[0][9] = 4;
    serve(() => makeReport({ heat }));
    let r = show();
    await waitFor(() => expect(kpiValues(r.container)[4]).toBe("Mon · 9 am"));
    cleanup();
    serve(() => makeReport({ heat: undefined }));
    r = show();
    await waitFor(() => expect(kpiValues(r.container)[4]).toBe("—"));
  });

  it("without scans shows the muted lines instead of the chart and the heat map", async () => {
    serve(() => makeReport({ scans: 0, days: [{ day: "2026-03-01", n: 0, u: 0 }], countries: [], devices: [] }));
    const { container, findAllByText } = show();
    expect((await findAllByText("No scans in this period.")).length).toBe(4);
    expect(container.querySelector(".qd-chart")).toBeNull();
    expect(container.querySelector(".qd-heat")).toBeNull();
  });

  it("draws the chart 230 px high with unique scans and a two-entry legend", async () => {
    serve(() => makeReport());
    const { container } = show();
    await waitFor(() => expect(container.querySelector(".qd-chart")).not.toBeNull());
    const chart = container.querySelector<HTMLElement>(".qd-chart")!;
    expect(chart.classList.contains("has-unique")).toBe(true);
    expect(chart.style.height).toBe("230px");
    expect(Array.from(container.querySelectorAll(".qd-legend span")).map((s) => [s.className, s.textContent])).toEqual([
      ["is-all", "Scans"],
      ["is-unique", "Unique scans"],
    ]);
  });

  it("shows the counting banner only when scan counting is off", async () => {
    serve(() => makeReport());
    let r = show("en", fakeApp(), detail({ countScans: false }));
    expect((await r.findByText("Scan counting is turned off for this site.")).className).toBe("qd-banner");
    cleanup();
    r = show();
    await waitFor(() => expect(kpiValues(r.container)).toHaveLength(5));
    expect(r.container.querySelector(".qd-banner")).toBeNull();
  });
});

describe("SiteStats lists", () => {
  const card = (c: Element, title: string) =>
    Array.from(c.querySelectorAll<HTMLElement>(".qd-card")).find((x) => x.querySelector("h2")?.textContent === title)!;
  const shareRows = (el: Element) =>
    Array.from(el.querySelectorAll(".qd-share-row")).map((r) => [r.querySelector(".qd-share-label")!.textContent, r.querySelector(".qd-share-fig")!.textContent]);

  it("lists places with flags, the globe and Unknown, switching tabs", async () => {
    serve(() => makeReport());
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const places = card(container, "Where");
    expect(shareRows(places)).toEqual([
      ["🇫🇷 France", "6 60%"],
      ["🌐 Unknown", "4 40%"],
    ]);
    fireEvent.click(within(places).getByRole("tab", { name: "Regions" }));
    expect(shareRows(places)).toEqual([
      ["🇫🇷 Unknown", "3 75%"],
      ["🇧🇪 Wallonie", "1 25%"],
    ]);
    fireEvent.click(within(places).getByRole("tab", { name: "Cities" }));
    expect(places.textContent).toContain("No scans in this period.");
  });

  it("cuts place lists to ten rows in the report's order", async () => {
    const countries = Array.from({ length: 12 }, (_, i) => ({ country: "", n: i }));
    serve(() => makeReport({ countries }));
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const figs = shareRows(card(container, "Where")).map((r) => r[1].split(" ")[0]);
    expect(figs).toEqual(["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"]);
  });

  it("names devices, systems, browsers and languages", async () => {
    serve(() => makeReport());
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const tech = card(container, "On what");
    expect(shareRows(tech).map((r) => r[0])).toEqual(["Desktop", "Mobile"]);
    fireEvent.click(within(tech).getByRole("tab", { name: "Systems" }));
    expect(shareRows(tech).map((r) => r[0])).toEqual(["iOS", "beos"]);
    fireEvent.click(within(tech).getByRole("tab", { name: "Browsers" }));
    expect(shareRows(tech).map((r) => r[0])).toEqual(["Samsung Internet"]);
    fireEvent.click(within(tech).getByRole("tab", { name: "Languages" }));
    expect(shareRows(tech).map((r) => r[0])).toEqual(["French", "!!"]);
  });

  it("shows campaign groups with codes counts, trends and the no-value label", async () => {
    serve(() => makeReport());
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const camp = card(container, "Campaigns");
    const rows = Array.from(camp.querySelectorAll(".qd-campaigns .qd-share-row"));
    expect(rows.map((r) => [r.querySelector(".qd-share-label")!.textContent, r.querySelector(".qd-share-note")!.textContent, r.querySelector(".qd-share-fig")!.textContent])).toEqual([
      ["spring", "2 QR codes", "6 ↑ 50 %"],
      ["No UTM parameter", "1 QR code", "4 "],
    ]);
    expect(rows[1].querySelector(".qd-share-label")!.classList.contains("is-none")).toBe(true);
    expect(camp.querySelector(".qd-campaigns-hint")).not.toBeNull();
    fireEvent.click(within(camp).getByRole("tab", { name: "Category" }));
    expect(Array.from(camp.querySelectorAll(".qd-share-label")).map((l) => l.textContent)).toEqual(["Food", "No category"]);
  });

  it("shows eight groups, measuring bars against all of them", async () => {
    const meta = Array.from({ length: 10 }, (_, i) => ({ slug: "c" + i, name: "", campaign: "k" + i, source: "", medium: "", category: "" }));
    const codes = Object.fromEntries(meta.map((m) => [m.slug, { n: 10, u: 0, prev: 0 }]));
    serve(() => makeReport({ meta, codes, previous: undefined }));
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const fills = Array.from(container.querySelectorAll<HTMLElement>(".qd-campaigns .qd-share-fill"));
    expect(fills).toHaveLength(8);
    expect(fills.every((x) => x.style.width === "10%")).toBe(true);
    expect(container.querySelectorAll(".qd-campaigns .qd-delta")).toHaveLength(0);
  });

  it("says so when the site has no codes", async () => {
    serve(() => makeReport({ meta: [], items: {}, codes: {} }));
    const { findByText } = show();
    await findByText("No QR codes on this site yet.");
    await findByText("Scans will show here as soon as your QR codes are used.");
  });

  it("tables the codes and selects one by click or by the keyboard through its name, hiding campaigns and the table", async () => {
    const s = serve(() => makeReport());
    const { container, getByRole } = show();
    await waitFor(() => expect(container.querySelector(".qd-table")).not.toBeNull());
    const rows = Array.from(container.querySelectorAll<HTMLTableRowElement>(".qd-table tbody tr"));
    expect(rows.map((r) => Array.from(r.cells).map((c) => c.textContent))).toEqual([
      ["Menu/menu", "6", "5", "↑ 50 %", "1,000"],
      ["/card/card", "4", "3", "", "90"],
      ["Flyer/flyer", "0", "0", "", "144"],
    ]);
    // the rows are no Tab stops of their own: each name is a button
    expect(rows.map((r) => r.tabIndex)).toEqual([-1, -1, -1]);
    const pick = rows[1].querySelector("td:first-child > button") as HTMLButtonElement;
    expect(pick.type).toBe("button");
    fireEvent.click(pick);
    await waitFor(() => expect(s.calls).toHaveLength(2));
    expect(query(s.calls[1].path).slug).toBe("card");
    await waitFor(() => expect(container.querySelector(".qd-table")).toBeNull());
    expect(container.querySelector(".qd-campaigns")).toBeNull();
    expect(getByRole("heading", { level: 2, name: "/card" })).toBeTruthy();
    // choosing all codes again returns to the whole site
    fireEvent.change(container.querySelector("select")!, { target: { value: "" } });
    await waitFor(() => expect(s.calls).toHaveLength(3));
    expect(query(s.calls[2].path).slug).toBeUndefined();
    await waitFor(() => expect(container.querySelector(".qd-table")).not.toBeNull());
    fireEvent.click(container.querySelector(".qd-table tbody tr")!);
    await waitFor(() => expect(query(s.calls[3].path).slug).toBe("menu"));
  });

  it("keeps the selected code in the selector when its report does not list it", async () => {
    serve(() => makeReport({ meta: [], items: {}, codes: {} }));
    const { container } = show("en", fakeApp({ focus: { slug: "quiet" } }));
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const select = container.querySelector("select") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
      ["", "All QR codes"],
      ["quiet", "/quiet"],
    ]);
    expect(select.selectedOptions[0].textContent).toBe("/quiet");
  });

  it("offers all codes first, then the codes by name, in a selector named like its first choice", async () => {
    serve(() => makeReport());
    const { container } = show();
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    const select = container.querySelector("select")!;
    expect(select.getAttribute("aria-label")).toBe("All QR codes");
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
      ["", "All QR codes"],
      ["card", "/card"],
      ["flyer", "Flyer"],
      ["menu", "Menu"],
    ]);
  });
});

describe("CSV export", () => {
  it.each([
    ["Scans by day, country and device", 30, "30 days", "/stats?site=s%201&days=30&format=csv", "pelmora-scans-30d.csv"],
    ["Details (hours, cities, systems…)", 90, "90 days", "/stats?site=s%201&days=90&format=csv&kind=details", "pelmora-details-90d.csv"],
  ])("%s fetches the whole site's file and saves it through the adapter", async (item, _d, period, path, name) => {
    const csv = "day,scans\n2026-03-01,4\n";
    const s = serve((p) => (p.includes("format=csv") ? new Response(csv, { status: 200 }) : makeReport()));
    // a code is selected: the export still covers the whole site
    const { container, getByText, getByRole, queryByRole } = show("en", fakeApp({ focus: { slug: "menu" } }), detail({ id: "s 1" }));
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    fireEvent.click(getByText(period));
    await waitFor(() => expect(getByText(period).getAttribute("aria-checked")).toBe("true"));
    fireEvent.click(getByRole("button", { name: "Export CSV" }));
    fireEvent.click(getByRole("menuitem", { name: item }));
    await waitFor(() => expect(s.saveFile).toHaveBeenCalledTimes(1));
    expect(s.calls.filter((c) => c.path.includes("format=csv")).map((c) => c.path)).toEqual([path]);
    const [blob, fileName] = s.saveFile.mock.calls[0];
    expect(fileName).toBe(name);
    expect(await blob.text()).toBe(csv);
    expect(queryByRole("menu")).toBeNull();
  });
});

describe("StatsPage", () => {
  beforeEach(() => {
    serve(() => makeReport());
  });

  it("frames the site's statistics with the page head, through the site gate", async () => {
    const app = fakeApp({ siteDetail: vi.fn(async () => detail({ domain: "" })) });
    const { getByRole, container } = renderPage("en", app, <StatsPage />);
    expect(getByRole("heading", { level: 1 }).textContent).toBe("Statistics");
    // the statistics do not need the site's domain
    await waitFor(() => expect(kpiValues(container)).toHaveLength(5));
    expect(app.siteDetail).toHaveBeenCalledWith("s1", false);
  });

  it("starts afresh on a site change", async () => {
    const details: Record<string, SiteDetail> = { s1: detail(), s2: detail({ id: "s2" }) };
    const app = fakeApp({ sites: [summary("s1"), summary("s2")], siteDetail: vi.fn(async (id: string) => details[id]) });
    const r = renderPage("en", app, <StatsPage />);
    await waitFor(() => expect(kpiValues(r.container)).toHaveLength(5));
    fireEvent.click(r.getByText("90 days"));
    await waitFor(() => expect(r.getByText("90 days").getAttribute("aria-checked")).toBe("true"));
    const calls = (platformAdapter.fetch as unknown as { mock: { calls: [string][] } }).mock.calls;
    const before = calls.length;
    r.rerender(pageTree("en", { ...app, siteId: "s2" }, <StatsPage />));
    await waitFor(() => expect(calls.length).toBe(before + 1));
    expect(query(calls[before][0].replace(/^.*\/api\/account/, ""))).toEqual({ site: "s2", days: "30" });
    await waitFor(() => expect(r.getByText("30 days").getAttribute("aria-checked")).toBe("true"));
  });
});
