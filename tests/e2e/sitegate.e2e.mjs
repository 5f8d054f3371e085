// The site gate in the real program against the stand-in service: what a
// single-site page shows for a site that serves it, one whose setup is
// unfinished, one whose access expired (with retry), and one without a
// domain, where the owner chooses it on the spot.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { sleep, waitFor } from "./harness.mjs";
import { standinCounters, useStandin } from "./helpers/standin.mjs";
import { fakeBrowserLog, makeHome, reloadSignedOut, signIn, start } from "./helpers/session.mjs";
import { click, reloadPage, waitForState } from "./helpers/page.mjs";

const accountRequests = async () => (await standinCounters()).accountRequests;

/** Opens a tab of the dashboard with a site selected, as after a restart. */
async function openWithSite(app, tab, siteId) {
  await reloadPage(app, { storage: { "pel-account-site": siteId }, hash: "#" + tab });
  await waitFor(() => app.exec(() => !!document.querySelector(".qd-shell")), {
    timeout: 20000,
    message: "dashboard after reload",
  });
}

/** What the gate shows in the current page. */
function gate(app) {
  return app.exec(() => {
    const empty = document.querySelector(".qd-page .qd-empty");
    return {
      skeleton: !!document.querySelector(".qd-page [aria-busy='true']"),
      emptyTitle: empty?.querySelector(".qd-empty-title")?.textContent ?? null,
      emptyText: empty?.querySelector(".qd-empty-text")?.textContent ?? null,
      links: [...document.querySelectorAll(".qd-page .qd-empty a")].map((a) => [a.textContent, a.getAttribute("href")]),
      chooser: !!document.querySelector(".qd-domain-chooser"),
      radios: [...document.querySelectorAll(".qd-domain-chooser .qd-radio")].map((r) => r.textContent),
      statsShown: !!document.querySelector(".qd-page .qd-kpis") && !document.querySelector(".qd-page [aria-busy='true']"),
      listShown: !!document.querySelector(".qd-page .qd-qr-list, .qd-page .qd-qr-grid:not([aria-busy])"),
      toasts: [...document.querySelectorAll(".qd-toast")].map((t) => t.textContent),
    };
  });
}

const waitForGate = (app, what, pred, timeout = 15000) => waitForState(() => gate(app), what, pred, { timeout });

test("the site gate in the real program", async (t) => {
  await useStandin(t);

  const home = makeHome("sitegate");
  const app = await start(home);
  t.after(() => app.end());

  await app.switchTo("main");
  await reloadSignedOut(app);
  await signIn(app);

  await t.test("statistics of a site without domain open (they need no domain)", async () => {
    await openWithSite(app, "stats", "site-nodomain");
    const g = await waitForGate(app, "statistics", (x) => x.statsShown);
    assert.equal(g.chooser, false);
    assert.equal(g.emptyTitle, null);
  });

  await t.test("a site whose setup is unfinished links to the Designer, opened in the system browser", async () => {
    await openWithSite(app, "stats", "site-fresh");
    const g = await waitForGate(app, "setup notice", (x) => x.emptyTitle === "Finish the setup in Webflow");
    assert.match(g.emptyText, /^The QR Codes collection and the redirect page are created from the extension/);
    assert.equal(g.links.length, 1);
    const [label, href] = g.links[0];
    assert.equal(label, "Open in the Designer");
    assert.match(href, /^https:\/\//);
    await click(app, ".qd-page .qd-empty a");
    const log = fakeBrowserLog(home);
    const openings = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter((l) => l.startsWith("open " + href)).length : 0);
    await waitFor(() => openings() > 0, { message: "Designer address opened in the system browser" });
    // the host's link script and the interface both see the click: one opening only
    await sleep(1500);
    assert.equal(openings(), 1, "openings of the Designer address");
    // the interface itself stays where it was
    assert.equal(await app.exec(() => location.hash), "#stats");
    assert.equal((await gate(app)).emptyTitle, "Finish the setup in Webflow");
  });

  await t.test("a failed load shows the catalogue text; retry asks the service again", async () => {
    await openWithSite(app, "stats", "site-expired");
    const g = await waitForGate(app, "error state", (x) => x.emptyTitle !== null && x.emptyTitle !== "Finish the setup in Webflow");
    assert.equal(g.emptyTitle, "Access to this site expired. Connect it again from the extension.");
    const before = await accountRequests();
    await click(app, "button=Try again");
    await waitFor(async () => (await accountRequests()) > before, { message: "a new detail request" });
    await waitForGate(app, "error state again", (x) => x.emptyTitle === g.emptyTitle);
  });

  await t.test("a domain the service refuses leaves the typed text and shows the error", async () => {
    await openWithSite(app, "qrcodes", "site-nodomain");
    await waitForGate(app, "domain chooser", (x) => x.chooser);
    await click(app, ".qd-domain-chooser .qd-radio:nth-child(3)");
    const field = await app.browser.$(".qd-domain-chooser input.qd-input");
    await field.waitForDisplayed({ timeout: 5000 });
    assert.equal(await app.exec(() => document.activeElement?.classList.contains("qd-input")), true);
    await app.browser.keys("qr.example.org");
    await click(app, "button=Use this domain");
    const g = await waitForGate(app, "error toast", (x) => x.toasts.includes("Invalid domain."));
    assert.equal(g.chooser, true);
    assert.equal(await field.getValue(), "qr.example.org");
  });

  await t.test("the owner chooses the domain of a site without one, and the QR codes list shows at once", async () => {
    await openWithSite(app, "qrcodes", "site-nodomain");
    const g = await waitForGate(app, "domain chooser", (x) => x.chooser);
    assert.deepEqual(g.radios, ["portfolio-camille.com", "portfolio-camille.webflow.io", "Other domain…"]);
    // the first offered domain is chosen to begin with; take the second
    await click(app, ".qd-domain-chooser .qd-radio:nth-child(2)");
    const checked = await app.exec(() => document.querySelector(".qd-domain-chooser .qd-radio.is-on")?.textContent);
    assert.equal(checked, "portfolio-camille.webflow.io");
    await click(app, "button=Use this domain");
    const done = await waitForGate(app, "QR codes list", (x) => x.listShown && !x.chooser);
    assert.ok(done.toasts.includes("Domain saved"), JSON.stringify(done.toasts));
  });
  await t.test("a card's menu opens the delete dialog as a layer over the page (real styles and focus)", async () => {
    await click(app, ".qd-page .qd-menu > button.qd-icon-btn");
    await click(app, ".qd-menu-list [role=menuitem].is-danger");
    await waitFor(() => app.exec(() => !!document.querySelector("[role=dialog]")), { message: "dialog" });
    const look = await app.exec(() => {
      const dialog = document.querySelector("[role=dialog]");
      const backdrop = dialog.parentElement;
      const b = getComputedStyle(backdrop);
      return {
        menuOpen: !!document.querySelector(".qd-menu-list"),
        inBody: backdrop.parentElement === document.body,
        layer: backdrop.className,
        position: b.position,
        z: b.zIndex,
        radius: getComputedStyle(dialog).borderTopLeftRadius,
        name: document.getElementById(dialog.getAttribute("aria-labelledby"))?.textContent,
        focused: document.activeElement?.textContent,
        overflow: document.body.style.overflow,
      };
    });
    assert.deepEqual(look, {
      menuOpen: false,
      inBody: true,
      layer: "qd-root-layer qd-modal-backdrop",
      position: "fixed",
      z: "2000",
      radius: "18px",
      name: "Delete “CV”?",
      focused: "Cancel",
      overflow: "hidden",
    });

    // the layer follows the theme although it lives outside the dashboard root
    const surface = await app.exec(() => {
      document.documentElement.dataset.theme = "dark";
      const dark = getComputedStyle(document.querySelector("[role=dialog]")).backgroundColor;
      document.documentElement.dataset.theme = "light";
      return dark;
    });
    assert.equal(surface, "rgb(26, 29, 36)");

    // a press that starts in the dialog and ends on the backdrop keeps it open
    const dialog = await app.browser.$("[role=dialog] .qd-modal-body");
    await app.browser
      .action("pointer")
      .move({ origin: dialog })
      .down()
      .move({ x: 5, y: 5, origin: "viewport" })
      .up()
      .perform();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.exec(() => !!document.querySelector("[role=dialog]")), true);

    await app.browser.keys("Escape");
    await waitFor(() => app.exec(() => !document.querySelector("[role=dialog]")), { message: "dialog closed" });
    assert.equal(await app.exec(() => document.body.style.overflow), "");
  });
});
