import { cleanup, fireEvent, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ApiError } from "../../foundation/account/client";
import type { OverviewStats } from "../../foundation/account/records";
import { installPlatformAdapter, platformAdapter } from "../../foundation/platformAdapter";
import { account, fakeApp, fakeFetch, renderPage, site } from "../charts/testRender";
import { OverviewPage, topCodes } from ".";

const saved = { ...platformAdapter };
afterEach(() => {
  cleanup();
  installPlatformAdapter(saved);
});

function days30(perDay: (i: number) => number) {
  return Array.from({ length: 30 }, (_, i) => ({ day: `2026-03-${String(i + 1).padStart(2, "0")}`, n: perDay(i) }));
}

function serve(answer: OverviewStats | Response | (() => never)) {
  const f = fakeFetch(() => (typeof answer === "function" ? answer() : answer));
  installPlatformAdapter({ base: "https://svc.test", token: async () => "tok", fetch: f.fn as never });
  return f;
}

const stats: OverviewStats = {
  days: days30((i) => (i === 29 ? 5 : i % 2)),
  sites: [
    { id: "s1", total: 900, top: [{ slug: "menu", last30: 40, total: 300 }, { slug: "card", last30: 12, total: 50 }] },
    { id: "s2", total: 100, top: [{ slug: "salon", last30: 40, total: 310 }] },
  ],
};

describe("top codes", () => {
  it("orders by last 30 days then total, ties keeping the answer's order, and keeps six", () => {
    const s: OverviewStats = {
      days: [],
      sites: [
        { id: "a", total: 0, top: [{ slug: "a1", last30: 5, total: 10 }, { slug: "a2", last30: 9, total: 1 }, { slug: "a3", last30: 5, total: 10 }, { slug: "a4", last30: 1, total: 1 }] },
        { id: "b", total: 0, top: [{ slug: "b1", last30: 5, total: 20 }, { slug: "b2", last30: 0, total: 99 }, { slug: "b3", last30: 5, total: 10 }] },
      ],
    };
    expect(topCodes(s).map((c) => c.siteId + "/" + c.slug)).toEqual(["a/a2", "b/b1", "a/a1", "a/a3", "b/b3", "a/a4"]);
  });
});

describe("OverviewPage", () => {
  let f: ReturnType<typeof fakeFetch>;
  beforeEach(() => {
    f = serve(stats);
  });

  const kpis = (c: Element) =>
    Array.from(c.querySelectorAll(".qd-kpi")).map((k) => k.querySelector(".qd-kpi-value")?.textContent ?? null);

  it("greets by first name and shows the three figures once the statistics arrive", async () => {
    const app = fakeApp({ sites: [site("s1"), site("s2"), site("old", { connected: false })] });
    const { container, getByRole } = renderPage("en", app, <OverviewPage />);
    expect(getByRole("heading", { level: 1 }).textContent).toBe("Hello Camille");
    // before the statistics arrive the scan figures are placeholders
    expect(kpis(container)).toEqual([null, null, "2"]);
    expect(container.querySelector(".qd-chart-ph")).not.toBeNull();
    await waitFor(() => expect(kpis(container)).toEqual(["19", "1,000", "2"]));
    expect(f.calls.map((c) => c.path)).toEqual(["/stats"]);
    expect((f.calls[0].init?.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    expect(container.querySelectorAll(".qd-bar")).toHaveLength(30);
  });

  it.each([
    ["   ", "Hello"],
    [null, "Hello"],
    ["  Ada ", "Hello Ada"],
  ])("a first name of %j gives the title %s", (firstName, title) => {
    const app = fakeApp({ account: { ...account, firstName } });
    const { getByRole } = renderPage("en", app, <OverviewPage />);
    expect(getByRole("heading", { level: 1 }).textContent).toBe(title);
  });

  it("shows site names under the slugs only with more than one connected site", async () => {
    const two = fakeApp({ sites: [site("s1", { name: "" , shortName: "studio" }), site("s2", { name: "Agence" })] });
    let r = renderPage("en", two, <OverviewPage />);
    await waitFor(() => expect(r.container.querySelectorAll(".qd-top-row")).toHaveLength(3));
    const rows = Array.from(r.container.querySelectorAll(".qd-top-row"));
    expect(rows.map((x) => x.querySelector(".qd-top-name")!.textContent)).toEqual(["/salonAgence", "/menustudio", "/cardstudio"]);
    expect(rows[0].querySelector(".qd-top-rank")!.textContent).toBe("1");
    expect(rows[0].querySelector(".qd-top-n")!.textContent).toBe("4030 d");
    cleanup();
    r = renderPage("en", fakeApp({ sites: [site("s1"), site("s2", { connected: false })] }), <OverviewPage />);
    await waitFor(() => expect(r.container.querySelectorAll(".qd-top-row")).toHaveLength(3));
    expect(Array.from(r.container.querySelectorAll(".qd-top-name")).map((x) => x.textContent)).toEqual(["/salon", "/menu", "/card"]);
  });

  it("a top code selects its site first, then opens its statistics", async () => {
    const order: string[] = [];
    const app = fakeApp({
      sites: [site("s1"), site("s2")],
      siteId: "s1",
      setSiteId: (id) => order.push("site " + id),
      go: (tab, focus) => order.push("go " + tab + " " + JSON.stringify(focus)),
    });
    const { findByText } = renderPage("en", app, <OverviewPage />);
    fireEvent.click(await findByText("/salon"));
    expect(order).toEqual(["site s2", 'go stats {"slug":"salon"}']);
  });

  it("opens a new editor and the statistics tab from its buttons", async () => {
    const app = fakeApp();
    const { getByText } = renderPage("en", app, <OverviewPage />);
    fireEvent.click(getByText("New QR code"));
    fireEvent.click(getByText("See statistics"));
    expect(app.go).toHaveBeenNthCalledWith(1, "qrcodes", { create: true });
    expect(app.go).toHaveBeenNthCalledWith(2, "stats");
  });

  it("without a connected site offers to connect one in place of the chart and the list", async () => {
    const app = fakeApp({ sites: [site("old", { connected: false })] });
    const { container, queryByText, getByText } = renderPage("en", app, <OverviewPage />);
    expect(queryByText("New QR code")).toBeNull();
    const link = getByText("Connect a site").closest("a")!;
    expect(link.getAttribute("href")).toBe(app.authUrl);
    expect(getByText("Connect your first site")).toBeTruthy();
    expect(container.querySelector(".qd-grid-2")).toBeNull();
    await waitFor(() => expect(kpis(container)).toEqual(["19", "1,000", "0"]));
  });

  it("after a failed account load shows the failure and a dash for the sites, not an account without sites", async () => {
    const app = fakeApp({ sites: [], loadFailure: { error: new ApiError(0, "network_error", "down") } });
    const { container, queryByText, getByText } = renderPage("fr", app, <OverviewPage />);
    expect(queryByText("Connectez votre premier site")).toBeNull();
    expect(getByText("Connexion impossible. Vérifiez votre réseau.")).toBeTruthy();
    fireEvent.click(getByText("Réessayer"));
    expect(app.reload).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(kpis(container)[2]).toBe("\u2014"));
  });

  it("keeps the site figure loading while the site list is", () => {
    const { container, queryByText } = renderPage("en", fakeApp({ sites: null }), <OverviewPage />);
    expect(kpis(container)[2]).toBeNull();
    expect(queryByText("Connect your first site")).toBeNull();
    expect(queryByText("New QR code")).toBeNull();
  });

  it("shows the empty state, not an empty chart, for 30 days without scans", async () => {
    serve({ days: days30(() => 0), sites: [{ id: "s1", total: 4, top: [] }] });
    const { container, findByText, getByText } = renderPage("en", fakeApp(), <OverviewPage />);
    await findByText("No scans in this period.");
    expect(container.querySelector(".qd-chart")).toBeNull();
    expect(getByText("Scans will show here as soon as your QR codes are used.", { selector: "p.qd-muted" })).toBeTruthy();
    expect(kpis(container)).toEqual(["0", "4", "1"]);
  });

  it.each([
    ["an error answer", "en", "Something went wrong. Please try again.", () => new Response(JSON.stringify({ error: "default" }), { status: 500 })],
    ["a network failure", "en", "Cannot connect. Check your network.", () => () => { throw new TypeError("offline"); }],
    ["a network failure", "fr", "Connexion impossible. Vérifiez votre réseau.", () => () => { throw new TypeError("offline"); }],
  ])("shows %s as a failure, never as an account without scans, without a toast (%s)", async (_name, lang, text, make) => {
    serve(make() as never);
    const { container, findAllByText, queryByText } = renderPage(lang as "en" | "fr", fakeApp(), <OverviewPage />);
    // the chart card's empty state and the top list's line both give the failure
    expect(await findAllByText(text)).toHaveLength(2);
    expect(kpis(container)).toEqual(["\u2014", "\u2014", "1"]);
    expect(queryByText(lang === "en" ? "No scans in this period." : "Aucun scan sur cette période.")).toBeNull();
    expect(container.querySelector(".qd-chart-ph, .qd-top-ph")).toBeNull();
    expect(document.querySelectorAll(".qd-toast")).toHaveLength(0);
  });

  it.each(["en", "fr"] as const)("offers Try again in both cards after a failure, which loads again (%s)", async (lang) => {
    let answer: () => unknown = () => new Response(JSON.stringify({ error: "default" }), { status: 500 });
    const f = fakeFetch(() => answer());
    installPlatformAdapter({ base: "https://svc.test", token: async () => "tok", fetch: f.fn as never });
    const { container, findAllByText, getAllByRole } = renderPage(lang, fakeApp(), <OverviewPage />);
    const retry = lang === "en" ? "Try again" : "Réessayer";
    await findAllByText(lang === "en" ? "Something went wrong. Please try again." : "Une erreur est survenue. Réessayez.");
    const buttons = getAllByRole("button", { name: retry });
    expect(buttons.map((b) => b.closest(".qd-card")!.querySelector("h2")!.textContent)).toEqual(
      lang === "en" ? ["Scans over the last 30 days", "Most scanned QR codes"] : ["Scans des 30 derniers jours", "QR codes les plus scannés"],
    );
    answer = () => stats;
    fireEvent.click(buttons[1]);
    // loading again: the placeholders, not the failure
    expect(container.querySelector(".qd-chart-ph")).not.toBeNull();
    expect(kpis(container).slice(0, 2)).toEqual([null, null]);
    await waitFor(() => expect(container.querySelectorAll(".qd-top-row")).toHaveLength(3));
    expect(container.querySelectorAll(".qd-bar")).toHaveLength(30);
    expect(kpis(container)[0]).toBe("19");
    expect(f.calls.map((c) => c.path)).toEqual(["/stats", "/stats"]);
  });

  it("speaks French", async () => {
    const { container, getByRole } = renderPage("fr", fakeApp(), <OverviewPage />);
    expect(getByRole("heading", { level: 1 }).textContent).toBe("Bonjour Camille");
    await waitFor(() => expect(kpis(container)[1]).toBe("1\u202f000"));
  });
});
