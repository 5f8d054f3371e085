// The real program against a service that fails on purpose (the stand-in's
// fault controls): every page that loads something shows a failure as a
// failure (never as an empty account, a zero or a placeholder for ever), a
// page's own retry recovers once the service is back, and what was typed
// into a form whose request failed is still there to send again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { clearStandinFaults as clearFaults, standinFault as fault, standinState, useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start } from "./helpers/session.mjs";
import { click, openTab, toasts, waitForState } from "./helpers/page.mjs";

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

/** The sidebar: the workspace switcher (and its pop-up when open) and the account menu's button. */
const side = (app) =>
  app.exec(() => ({
    name: document.querySelector(".qd-ws-name")?.textContent ?? null,
    title: document.querySelector(".qd-ws-btn")?.title ?? null,
    failure: document.querySelector(".qd-ws-pop .qd-ws-failure")?.textContent ?? null,
    pop: [...document.querySelectorAll(".qd-ws-pop button")].map((b) => b.textContent.trim()),
    busy: !!document.querySelector(".qd-ws-pop [aria-busy]"),
    who: document.querySelector(".qd-acct-who")?.textContent ?? null,
  }));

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
      const back = await until(app, "codes after Try again", (v) => v.cards > 0);
      assert.deepEqual(back.empties, []);
    });
  }

  await t.test("the dashboard's own account load failing: its failure and Try again on every page and in the switcher, never \"Connect your first site\" or a placeholder", async () => {
    // the sign-in gate's load of the account passes, the dashboard's next two fail
    await fault({ path: "/api/account", method: "GET", kind: "status", status: 503, body: { error: "default", message: "busy" }, skip: 1, count: 2 });
    await app.exec(() => {
      location.hash = "#qrcodes";
      location.reload();
    });
    const noSite = "Connect your first site";
    const failed = await until(app, "codes page failure", (x) => x.hash === "#qrcodes" && x.empties.length > 0);
    assert.deepEqual([failed.empties, failed.retry, failed.cards, failed.toasts], [[texts.default], ["Try again"], 0, []]);
    // the account itself came with the sign-in: its name stays
    const sidebar = { name: "Not loaded", title: "Workspace · " + texts.default, failure: null, pop: [], busy: false, who: "Camille Martin" };
    assert.deepEqual(await side(app), sidebar);
    await click(app, ".qd-ws-btn");
    const popped = await waitForState(() => side(app), "the switcher's failure", (s) => s.failure !== null);
    assert.deepEqual(popped, { ...sidebar, failure: texts.default, pop: ["Try again"] });
    // its Try again fails once more: still the failure
    await click(app, ".qd-ws-pop button");
    await waitForState(standinState, "the second failure sent", (s) => s.faultsLeft === 0);
    assert.deepEqual(await waitForState(() => side(app), "the switcher's load ended", (s) => !s.busy), popped);
    await click(app, ".qd-ws-btn");
    await openTab(app, "stats");
    const stats = await until(app, "statistics failure", (x) => x.hash === "#stats" && x.empties.length > 0);
    assert.deepEqual([stats.empties, stats.retry, stats.kpis], [[texts.default], ["Try again"], []]);
    await openTab(app, "profile");
    const profile = await waitForState(
      () => app.exec(() => ({ who: document.querySelector(".qd-profile-who h2")?.textContent, facts: [...document.querySelectorAll(".qd-facts dd")].length })),
      "profile",
      (p) => p.facts > 0,
    );
    assert.equal(profile.who, "Camille Martin");
    await openTab(app, "overview");
    const overview = await until(app, "overview failure", (x) => x.hash === "#overview" && x.kpis[2] !== null && x.empties.length > 0);
    assert.equal(overview.kpis[2], "—", "no zero sites");
    assert.deepEqual([overview.empties, overview.retry], [[texts.default], ["Try again"]]);
    await openTab(app, "sites");
    const sites = await until(app, "sites failure", (x) => x.hash === "#sites" && x.empties.length > 0);
    assert.deepEqual([sites.empties, sites.retry, sites.sites], [[texts.default], ["Try again"], 0]);
    await openTab(app, "integrations");
    const webflow = () =>
      app.exec(() => ({
        line: document.querySelector(".qd-int-webflow .qd-int-sub")?.textContent ?? null,
        buttons: [...document.querySelectorAll(".qd-int-webflow .qd-int-head .qd-btn")].map((b) => b.textContent.trim()),
      }));
    const card = await waitForState(webflow, "Webflow card failure", (w) => w.line !== null);
    assert.deepEqual(card, { line: texts.default, buttons: ["Try again"] });
    // the other tools' own "Not connected" is true whatever the site list did
    const shown = await app.exec(() => [document.querySelector(".qd-main").textContent, document.querySelector(".qd-int-webflow").textContent]);
    assert.ok(!shown[0].includes(noSite) && !shown[1].includes("Not connected"), shown.join("\n"));
    await clearFaults();
    await click(app, ".qd-int-webflow .qd-int-head .qd-btn");
    const back = await waitForState(webflow, "Webflow card after Try again", (w) => w.line !== texts.default);
    assert.match(back.line, /sites? connected/);
    assert.deepEqual(await side(app), { ...sidebar, name: "Studio Martin", title: "Workspace · Studio Martin" });
    await openTab(app, "qrcodes");
    await until(app, "codes once the account is back", (x) => x.cards > 0);
  });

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
    await app.exec(() => {
      location.hash = "#sites";
      location.reload();
    });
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
    await app.exec(() => {
      localStorage.setItem("pel-account-site", "site-nodomain");
      location.hash = "#qrcodes";
      location.reload();
    });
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
