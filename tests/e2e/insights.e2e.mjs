// The overview and the statistics of the seeded account in the real program
// against the stand-in service: the figures on screen are the service's, a
// top code opens its statistics, and a CSV export goes through the real save
// dialog to a file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { findWindows, focusWindow, saveDialogTitle, typeInSaveDialog, xdotool } from "./helpers/desktop.mjs";
import { standin, useStandin } from "./helpers/standin.mjs";
import { makeHome, signIn, start, startSignedOut, storedSession } from "./helpers/session.mjs";
import { click, openTab as gotoTab, waitForState } from "./helpers/page.mjs";

const num = (n) => new Intl.NumberFormat("en-US").format(n);

/** The key figures of the current page: [label, value, sub-line]. */
const kpis = (app) =>
  app.exec(() =>
    [...document.querySelectorAll(".qd-kpi")].map((k) => [
      k.querySelector(".qd-kpi-label")?.textContent ?? "",
      k.querySelector(".qd-kpi-value")?.textContent ?? null,
      k.querySelector(".qd-kpi-sub")?.textContent ?? "",
    ]),
  );

const waitForKpis = (app, what, pred) => waitForState(() => kpis(app), what, pred, { timeout: 20000, label: "last figures" });

test("overview and statistics of the seeded account", async (t) => {
  await useStandin(t);

  const home = makeHome("insights");
  // the desktop's downloads folder, read by the program through XDG_CONFIG_HOME
  const downloads = join(home, "Téléchargements");
  mkdirSync(downloads);
  writeFileSync(join(home, ".config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  // start signed out and in English, whatever the keyring and desktop hold
  await startSignedOut(home);
  const app = await start(home);
  t.after(() => app.end());
  await app.switchTo("main");
  await signIn(app, { message: "dashboard shown" });
  const token = (await storedSession(app)).access;

  const summary = (await standin("GET", "/api/account", { token })).body;
  const connected = summary.sites.filter((s) => s.connected);
  const overview = (await standin("GET", "/api/account/stats", { token })).body;

  await t.test("the overview shows the service's figures and most scanned codes", async () => {
    await gotoTab(app, "overview");
    const scans30 = overview.days.reduce((s, d) => s + d.n, 0);
    const total = overview.sites.reduce((s, x) => s + x.total, 0);
    assert.ok(scans30 > 0, "the seed has scans");
    const figures = await waitForKpis(app, "overview figures", (k) => k.length === 3 && k.every((x) => x[1] !== null));
    assert.deepEqual(figures.map((k) => k.slice(0, 2)), [
      ["Scans · 30 days", num(scans30)],
      ["Total scans", num(total)],
      ["Connected sites", num(connected.length)],
    ]);
    const page = await app.exec(() => ({
      title: document.querySelector(".qd-page-head h1")?.textContent,
      bars: document.querySelectorAll(".qd-chart .qd-bar").length,
      chartName: document.querySelector(".qd-chart-bars")?.getAttribute("aria-label"),
      chartTotal: document.getElementById(document.querySelector(".qd-chart-bars")?.getAttribute("aria-describedby"))?.textContent,
      top: [...document.querySelectorAll(".qd-top-row")].map((r) => [
        r.querySelector(".qd-top-name strong").textContent,
        r.querySelector(".qd-top-n").firstChild.textContent,
      ]),
    }));
    assert.equal(page.title, "Hello " + summary.account.firstName);
    assert.equal(page.bars, 30);
    assert.equal(page.chartName, "Scans over the last 30 days");
    assert.equal(page.chartTotal, "Total " + num(scans30));
    const expected = overview.sites
      .flatMap((s) => s.top.map((c) => ({ ...c, site: s.id })))
      .sort((a, b) => b.last30 - a.last30 || b.total - a.total)
      .slice(0, 6);
    assert.deepEqual(page.top, expected.map((c) => ["/" + c.slug, num(c.last30)]));
  });

  await t.test("a top code opens the statistics of its site on that code", async () => {
    const first = overview.sites
      .flatMap((s) => s.top.map((c) => ({ ...c, site: s.id })))
      .sort((a, b) => b.last30 - a.last30 || b.total - a.total)[0];
    await click(app, ".qd-top-row:first-child .qd-top-name");
    await waitFor(() => app.exec(() => location.hash === "#stats"), { message: "statistics tab" });
    const report = (await standin("GET", `/api/account/stats?site=${first.site}&days=30&slug=${first.slug}`, { token })).body;
    const figures = await waitForKpis(app, "code figures", (k) => k.length === 5 && k[0][1] === num(report.scans));
    assert.equal(figures[1][1], num(report.unique));
    const shown = await app.exec(() => ({
      selected: document.querySelector(".qd-stats .qd-select select")?.value,
      campaigns: !!document.querySelector(".qd-campaigns"),
      table: !!document.querySelector(".qd-table"),
    }));
    assert.deepEqual(shown, { selected: first.slug, campaigns: false, table: false });
  });

  await t.test("the statistics page shows the site's figures, codes and the period switch", async () => {
    // a plain visit starts on all codes
    await gotoTab(app, "overview");
    await waitForKpis(app, "overview again", (k) => k.length === 3);
    await gotoTab(app, "stats");
    const siteId = await app.exec(() => localStorage.getItem("pel-account-site"));
    const r30 = (await standin("GET", `/api/account/stats?site=${siteId}&days=30`, { token })).body;
    let figures = await waitForKpis(app, "site figures", (k) => k.length === 5 && k[0][1] === num(r30.scans));
    const delta = (c, p) => {
      if (!p) return "";
      const d = Math.floor(((c - p) * 100) / p + 0.5);
      return (d > 0 ? "↑" : d < 0 ? "↓" : "=") + " " + Math.abs(d) + " %";
    };
    assert.deepEqual(figures.map((k) => k[1]).slice(0, 2), [num(r30.scans), num(r30.unique)]);
    assert.equal(figures[0][2], delta(r30.scans, r30.previous.scans));
    assert.equal(figures[2][1], num(Math.floor((r30.scans * 10) / 30 + 0.5) / 10));
    assert.equal(figures[2][2], num(r30.total) + " since the start");
    assert.equal(await app.exec(() => document.querySelector(".qd-stats .qd-select select")?.value), "");
    const table = await app.exec(() =>
      [...document.querySelectorAll(".qd-table tbody tr")].map((tr) => [tr.cells[0].querySelector("span").textContent, tr.cells[1].textContent]),
    );
    const rows = Object.keys(r30.items).map((slug) => ["/" + slug, num(r30.codes[slug]?.n ?? 0)]);
    assert.deepEqual([...table].sort(), [...rows].sort());

    // systems and browsers come as data values and show the interface's names; a value it has no name for shows as sent
    const techNames = {
      Systems: { ios: "iOS", android: "Android", windows: "Windows" },
      Browsers: { safari: "Safari", chrome: "Chrome", firefox: "Firefox" },
    };
    for (const [tab, list] of [["Systems", r30.os], ["Browsers", r30.browsers]]) {
      await click(app, "button=" + tab);
      const labels = await waitFor(async () => {
        const shown = await app.exec((title) => {
          const card = [...document.querySelectorAll(".qd-card")].find((c) => c.querySelector("h2")?.textContent === title);
          const on = card?.querySelector('[role="tab"][aria-selected="true"]')?.textContent;
          return { on, labels: [...(card?.querySelectorAll(".qd-share-label") ?? [])].map((l) => l.textContent) };
        }, "On what");
        return shown.on === tab ? shown.labels : null;
      }, { message: tab + " tab" });
      assert.deepEqual(labels, list.map((r) => techNames[tab][r.key] ?? r.key));
      assert.ok(list.some((r) => !(r.key in techNames[tab])), "one value without a name");
    }

    // hovering a heat cell names it; the service's matrix is Monday first, hour 0 first
    const cell = await app.browser.$(".qd-heat-grid .qd-heat-row:nth-child(2) .qd-heat-cell:nth-child(16)");
    await cell.scrollIntoView();
    await cell.moveTo();
    const tip = await waitFor(async () => {
      const text = await app.exec(() => document.querySelector(".qd-heat-tip")?.textContent);
      return text && text.startsWith("Tuesday") ? text : null;
    }, { message: "heat cell line" });
    assert.equal(tip, "Tuesday, 2 pm: " + num(r30.heat[1][14]) + " scans");

    await click(app, "button=1 year");
    const r365 = (await standin("GET", `/api/account/stats?site=${siteId}&days=365`, { token })).body;
    figures = await waitForKpis(app, "year figures", (k) => k.length === 5 && k[0][1] === num(r365.scans));
    // the stand-in has no earlier period for a year: no trend
    assert.equal(figures[0][2], "");
    const bars = await app.exec(() => document.querySelectorAll(".qd-chart .qd-bar").length);
    assert.equal(bars, 53);
    await click(app, "button=30 days");
    await waitForKpis(app, "back to 30 days", (k) => k.length === 5 && k[0][1] === num(r30.scans));
  });

  await t.test("the scans export is saved through the save dialog", async () => {
    const siteId = await app.exec(() => localStorage.getItem("pel-account-site"));
    const expected = (await standin("GET", `/api/account/stats?site=${siteId}&days=30&format=csv`, { token })).body;
    const dir = mkdtempSync(join(tmpdir(), "pelmora-csv-"));
    await click(app, "button*=Export CSV");
    await click(app, "button=Scans by day, country and device");
    await typeInSaveDialog(join(dir, "pelmora-scans-30d.csv"));
    await waitFor(async () => (await findWindows(`^${saveDialogTitle}$`)).length === 0, { message: "dialog closed" });
    const file = join(dir, "pelmora-scans-30d.csv");
    await waitFor(() => readdirSync(dir).includes("pelmora-scans-30d.csv"), { message: "file written" });
    await waitFor(() => readFileSync(file, "utf8") === expected, { message: "whole file written" });
    assert.match(expected, /^day,scans,unique\n/);
  });

  await t.test("the save dialog proposes the export's name in the downloads folder", async () => {
    const siteId = await app.exec(() => localStorage.getItem("pel-account-site"));
    const expected = (await standin("GET", `/api/account/stats?site=${siteId}&days=30&format=csv&kind=details`, { token })).body;
    await click(app, "button*=Export CSV");
    await click(app, "button=Details (hours, cities, systems…)");
    await focusWindow(saveDialogTitle);
    await xdotool("key", "Return");
    const file = join(downloads, "pelmora-details-30d.csv");
    await waitFor(() => existsSync(file) && readFileSync(file, "utf8") === expected, { message: "file written in the downloads folder" });
  });
});
