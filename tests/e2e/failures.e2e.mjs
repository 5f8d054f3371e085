// The real program against a service that fails on purpose (the stand-in's
// fault controls): every page that loads something shows a failure as a
// failure (never as an empty account, a zero or a placeholder for ever), a
// page's own retry recovers once the service is back, and what was typed
// into a form whose request failed is still there to send again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { clearStandinFaults as clearFaults, standinFault as fault, useStandin } from "./helpers/standin.mjs";
import { geometry, mainWindowId, xdotool } from "./helpers/desktop.mjs";
import { makeHome, reloadSignedOut, signIn, start } from "./helpers/session.mjs";
import { click, openTab, reloadPage, toasts, waitForState } from "./helpers/page.mjs";

const texts = {
  network: "Cannot connect. Check your network.",
  default: "Something went wrong. Please try again.",
};

/** What the current page shows where a load may fail. */
const view = (app) =>
  app.exec(() => {
    const all = (sel) => [...document.querySelectorAll(sel)];
    const text = (sel) => all(sel).map((e) => e.textContent.trim());
    return {
      hash: location.hash,
      kpis: all(".qd-main .qd-kpi").map((k) => k.querySelector(".qd-kpi-value")?.textContent ?? null),
      empties: text(".qd-main .qd-empty-title"),
      muted: text(".qd-main .qd-card .qd-muted"),
      formErrors: text(".qd-main .qd-form-error, .qd-modal .qd-form-error, .qd-sheet .qd-form-error"),
      placeholders: all(".qd-main .qd-skel, .qd-main .qd-chart-ph, .qd-main .qd-top-ph, .qd-modal .qd-skel").length,
      cards: all(".qd-qcard").length,
      retry: all(".qd-main .qd-empty button").map((b) => b.textContent.trim()),
      sites: all(".qd-site").length,
      members: all(".qd-modal .qd-member").length,
      connections: all(".qd-int-grid").length,
      toasts: text(".qd-toast"),
    };
  });

/** The codes' cards drawn, or a failure in their place: no placeholder (a placeholder card is a card too) left. */
const drawnOrFailed = (v) => v.placeholders === 0 && (v.cards > 0 || v.empties.length > 0);

const until = (app, what, pred, timeout = 20000) => waitForState(() => view(app), what, pred, { timeout, label: "last view" });

/** Leaves for the overview and comes back, so that the page loads afresh. */
async function reopen(app, tab) {
  await openTab(app, tab === "overview" ? "profile" : "overview");
  await waitFor(() => app.exec((t) => location.hash !== "#" + t, tab), { message: "left " + tab });
  await openTab(app, tab);
}

async function closeDialog(app) {
  await click(app, ".qd-modal .qd-modal-x");
  await waitFor(() => app.exec(() => !document.querySelector(".qd-modal")), { message: "dialog closed" });
}

test("a service that fails", async (t) => {
  await useStandin(t);
  const app = await start(makeHome("failures"));
  t.after(() => app.end());
  await app.switchTo("main");
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await signIn(app, { ready: ".qd-shell .qd-qcard-title", message: "dashboard with the site's codes" });
  t.afterEach(() => clearFaults());

  for (const [label, injected, shown] of [
    ["a body cut half-way", { kind: "cut" }, texts.network],
    ["an answer 503", { kind: "status", status: 503, body: { error: "default", message: "busy" } }, texts.default],
    // two: a client may send once more on a fresh connection
    ["a closed connection", { kind: "refuse", count: 2 }, texts.network],
  ]) {
    await t.test(`the codes list shows ${label} as a failure, and its Try again recovers`, async () => {
      await fault({ path: "/api/account/qrcodes", method: "GET", ...injected });
      await reopen(app, "qrcodes");
      const failed = await until(app, "load failure", (v) => v.hash === "#qrcodes" && v.empties.length > 0);
      assert.deepEqual([failed.empties, failed.retry, failed.cards], [[shown], ["Try again"], 0]);
      await clearFaults();
      await click(app, "button=Try again");
      const back = await until(app, "codes after Try again", drawnOrFailed);
      assert.deepEqual([back.empties, back.cards > 0], [[], true]);
    });
  }

  // The codes are asked for with the site's detail: after both failed, the
  // site gate's Try again shows the codes, never that earlier failure.
  const main = await mainWindowId();
  const windowSize = async (width, height) => {
    await xdotool("windowsize", main, width, height);
    await waitFor(async () => (await geometry(main)).width === width, { message: "window size" });
  };
  for (const [lang, [width, height], network, retry] of [
    ["en", [1280, 860], texts.network, "Try again"],
    ["fr", [980, 640], "Connexion impossible. Vérifiez votre réseau.", "Réessayer"],
  ]) {
    await t.test(`in ${lang} at ${width} × ${height}, the site gate's Try again after the detail and the codes were refused shows the codes`, async () => {
      await windowSize(width, height);
      // refused until cleared, however often a client sends again
      await fault({ path: "/api/account/site", method: "GET", kind: "refuse", count: 40 });
      await fault({ path: "/api/account/qrcodes", method: "GET", kind: "refuse", count: 40 });
      // a fresh page: no detail held from before
      await reloadPage(app, { storage: { "pel-lang": lang }, hash: "#qrcodes" });
      const failed = await until(app, "the gate's failure", (v) => v.hash === "#qrcodes" && v.retry.length > 0);
      assert.deepEqual([failed.empties, failed.retry, failed.cards], [[network], [retry], 0]);
      await clearFaults();
      await click(app, "button=" + retry);
      const back = await until(app, "codes after Try again", drawnOrFailed);
      assert.deepEqual([back.empties, back.cards > 0], [[], true]);
    });
  }
  await windowSize(1280, 860);
  await reloadPage(app, { storage: { "pel-lang": "en" }, hash: "#qrcodes" });
  // its account load done, so that the next test's fault meets the next load, not this one
  await until(app, "codes in English", (v) => v.cards > 0 && v.placeholders === 0);

  // The dashboard takes the sign-in gate's load of the account, so a failed
  // one is the gate's to show, never an empty dashboard.
  const gate = () =>
    app.exec(() => ({
      shell: !!document.querySelector(".qd-shell"),
      // not "error": a result with that field reads as a WebDriver error
      alert: document.querySelector(".app-card .app-error")?.textContent ?? null,
      muted: [...document.querySelectorAll(".app-card .app-muted")].map((e) => e.textContent.trim()),
      buttons: [...document.querySelectorAll(".app-card button")].map((b) => b.textContent.trim()),
      text: document.body.textContent,
    }));
  for (const [label, injected, shown, again] of [
    [
      "an answer 503",
      { kind: "status", status: 503, body: { error: "default", message: "busy" } },
      { alert: "Signing in did not complete. Try again.", offline: false },
      "Sign in",
    ],
    // two: a client may send once more on a fresh connection
    ["no answer", { kind: "refuse", count: 2 }, { alert: null, offline: true }, "Try again"],
  ]) {
    await t.test(`the account load answered with ${label}: the gate's failure and ${again}, never "Connect your first site"`, async () => {
      await fault({ path: "/api/account", method: "GET", ...injected });
      await reloadPage(app, { hash: "#qrcodes" });
      const failed = await waitForState(gate, "the gate's failure", (g) => g.buttons.includes(again), { timeout: 20000, label: "last screen" });
      const offline = failed.muted.includes("Pelmora cannot be reached. Check your internet connection.");
      assert.deepEqual([failed.shell, failed.alert, offline], [false, shown.alert, shown.offline]);
      assert.ok(!failed.text.includes("Connect your first site"), failed.text);
      await clearFaults();
      await click(app, "button=" + again);
      const back = await until(app, "codes once the account is back", drawnOrFailed);
      assert.deepEqual([back.empties, back.cards > 0], [[], true]);
    });
  }

  await t.test("the overview after a failed statistics request: dashes and the failure, not an account without scans", async () => {
    await fault({ path: "/api/account/stats", kind: "cut" });
    await reopen(app, "overview");
    const v = await until(app, "overview failure", (x) => x.hash === "#overview" && x.kpis.length === 3 && x.kpis[0] !== null);
    assert.deepEqual(v.kpis.slice(0, 2), ["—", "—"]);
    assert.notEqual(v.kpis[2], null, "the site figure comes from the site list");
    assert.deepEqual(v.empties, [texts.network]);
    assert.ok(v.muted.includes(texts.network), JSON.stringify(v.muted));
    assert.ok(!v.empties.includes("No scans in this period."));
    assert.equal(v.placeholders, 0);
    assert.deepEqual(v.toasts, []);
    // each card offers to load again; either one brings the figures back
    const retries = () =>
      app.exec(() => [...document.querySelectorAll(".qd-main .qd-grid-2 .qd-card")].map((c) => [...c.querySelectorAll("button.qd-btn")].map((b) => b.textContent.trim())));
    assert.deepEqual(await retries(), [["Try again"], ["Try again"]]);
    await clearFaults();
    await click(app, '//*[contains(@class,"qd-top-failed")]//button[normalize-space()="Try again"]');
    const back = await until(app, "overview after Try again", (x) => x.kpis[0] !== null && x.kpis[0] !== "—" && x.placeholders === 0);
    assert.deepEqual(back.empties.filter((e) => e === texts.network), []);
    assert.ok(await app.exec(() => document.querySelectorAll(".qd-top-row").length > 0), "the top codes are back");
  });

  await t.test("the statistics page shows a failed report as its error state", async () => {
    await fault({ path: "/api/account/stats", kind: "status", status: 500 });
    await reopen(app, "stats");
    const v = await until(app, "statistics failure", (x) => x.hash === "#stats" && x.empties.length > 0);
    assert.deepEqual([v.empties, v.kpis, v.placeholders], [[texts.default], [], 0]);
  });

  await t.test("the sites page shows the details it could not load as failures, not as placeholders", async () => {
    // a fresh page, so that no site detail is held from before
    await fault({ path: "/api/account/site", kind: "refuse", count: 40 });
    await reloadPage(app, { hash: "#sites" });
    const v = await until(app, "site cards failed", (x) => x.hash === "#sites" && x.sites > 0 && x.formErrors.length > 0 && x.placeholders === 0);
    assert.ok(v.formErrors.every((e) => e === texts.network), JSON.stringify(v.formErrors));
  });

  await t.test("the members dialog shows a failed load as its error", async () => {
    await clearFaults();
    await fault({ path: "/api/account/members", kind: "status", status: 500 });
    await click(app, ".qd-site .qd-site-actions button.qd-btn-small:nth-child(2)");
    const v = await until(app, "members failure", (x) => x.formErrors.includes(texts.default) && x.placeholders === 0);
    assert.equal(v.members, 0);
    await closeDialog(app);
  });

  await t.test("the members' invitation keeps the address typed when it fails, and goes through when sent again", async () => {
    await click(app, ".qd-site .qd-site-actions button.qd-btn-small:nth-child(2)");
    await waitFor(() => app.exec(() => !!document.querySelector(".qd-modal .qd-invite input[type=email]")), { message: "invite form" });
    // refused before the service acts on it (a cut answer may come after the member was added)
    await fault({ path: "/api/account/members", method: "POST", kind: "status", status: 503 });
    const field = await app.browser.$(".qd-modal .qd-invite input[type=email]");
    await field.setValue("robin@example.com");
    await click(app, ".qd-modal .qd-invite button[type=submit]");
    await waitForState(() => toasts(app), "error toast", (list) => list.includes(texts.default));
    assert.equal(await field.getValue(), "robin@example.com");
    await click(app, ".qd-modal .qd-invite button[type=submit]");
    await waitForState(
      () => app.exec(() => ({ value: document.querySelector(".qd-modal .qd-invite input[type=email]")?.value })),
      "field emptied after success",
      (v) => v.value === "",
    );
    const members = await app.exec(() => [...document.querySelectorAll(".qd-modal .qd-member")].map((m) => m.textContent));
    assert.ok(members.some((m) => m.includes("robin@example.com")), JSON.stringify(members));
  });

  await t.test("connected tools shows a failed load in place of the grid", async () => {
    await closeDialog(app);
    await fault({ path: "/api/account/connections", kind: "cut" });
    await openTab(app, "integrations");
    const v = await until(app, "connections failure", (x) => x.hash === "#integrations" && x.formErrors.length > 0);
    assert.deepEqual([v.formErrors, v.connections, v.placeholders], [[texts.network], 0, 0]);
  });

  await t.test("an editor save that fails keeps what was typed; sent again it creates the code", async () => {
    await openTab(app, "qrcodes");
    await until(app, "codes", (x) => x.cards > 0);
    await click(app, ".qd-side-new");
    const form = (name) => app.browser.$(`#qd-qr-form input[name="${name}"]`);
    await (await form("destination")).waitForDisplayed({ timeout: 10000 });
    await (await form("destination")).setValue("https://example.org/carte-du-soir");
    await (await form("name")).setValue("Carte du soir");
    await fault({ path: "/api/account/qrcodes", method: "POST", kind: "status", status: 503 });
    await click(app, "button=Create and publish");
    const failed = await until(app, "save failure", (x) => x.formErrors.includes(texts.default));
    assert.deepEqual(failed.toasts.filter((x) => x.includes("created")), []);
    assert.deepEqual(
      [await (await form("destination")).getValue(), await (await form("name")).getValue(), await (await form("slug")).getValue()],
      ["https://example.org/carte-du-soir", "Carte du soir", "carte-du-soir"],
    );
    await click(app, "button=Create and publish");
    await waitFor(() => app.exec(() => !!document.querySelector(".qd-ready")), { message: "ready panel", timeout: 20000 });
  });

  await t.test("the domain chooser keeps the domain typed when saving fails", async () => {
    await reloadPage(app, { storage: { "pel-account-site": "site-nodomain" }, hash: "#qrcodes" });
    await waitFor(() => app.exec(() => !!document.querySelector(".qd-domain-chooser")), { message: "domain chooser", timeout: 20000 });
    await click(app, ".qd-domain-chooser .qd-radio:last-child input");
    const other = await app.browser.$(".qd-domain-chooser input.qd-input");
    await other.setValue("portfolio-camille.com");
    await fault({ path: "/api/account/site", method: "PUT", kind: "refuse", count: 2 });
    await click(app, ".qd-domain-actions button");
    await waitForState(() => toasts(app), "error toast", (list) => list.includes(texts.network));
    assert.equal(await other.getValue(), "portfolio-camille.com");
    await clearFaults();
    await click(app, ".qd-domain-actions button");
    await waitFor(() => app.exec(() => !document.querySelector(".qd-domain-chooser")), { message: "domain saved", timeout: 20000 });
  });
});
