// The dashboard frame in the real program against the stand-in service:
// navigation by the sidebar and by the address, the new-code shortcut, the
// sidebar width kept across a restart, and sign-out back to the sign-in screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "webdriverio";
import { waitFor } from "./harness.mjs";
import { standinCounters as counters, useStandin } from "./helpers/standin.mjs";
import { makeHome, signedOutInEnglish, start, waitForSignInScreen } from "./helpers/session.mjs";
import { click as clickSel, clickButton as clickText, waitForState } from "./helpers/page.mjs";

const seededName = "Camille Martin";

/** What the frame shows, read from the page. */
function frame(app) {
  return app.exec(() => {
    const shell = document.querySelector(".qd-root.app-dashboard .qd-shell");
    const side = document.querySelector(".qd-side");
    return {
      shell: !!shell,
      signIn: !!document.querySelector(".app-auth .app-card"),
      hash: location.hash,
      historyLength: history.length,
      nav: [...document.querySelectorAll(".qd-nav a")].map((a) => a.getAttribute("href")),
      active: document.querySelector(".qd-nav a.is-active")?.getAttribute("href") ?? null,
      accountActive: !!document.querySelector(".qd-acct-btn.is-active"),
      name: document.querySelector(".qd-acct-who")?.textContent ?? null,
      workspace: document.querySelector(".qd-ws-name")?.textContent ?? null,
      dataSide: document.documentElement.getAttribute("data-side"),
      stored: localStorage.getItem("pel-side"),
      narrow: !!shell?.classList.contains("is-narrow"),
      sideWidth: side ? Math.round(side.getBoundingClientRect().width) : null,
      pages: document.querySelectorAll(".qd-main > .qd-page, .qd-main > [data-page]").length,
    };
  });
}

const waitForFrame = (app, what, pred, timeout = 20000) =>
  waitForState(() => frame(app), what, pred, { timeout, label: "last frame" });

test("the dashboard frame", async (t) => {
  await useStandin(t);

  const home = makeHome("shell");
  let app = await start(home);
  t.after(() => app.end());
  await app.switchTo("main");
  // a clean start: no stored session, English screens
  await signedOutInEnglish(app, { "pel-side": null });
  await app.exec(() => location.replace("/index.html"));

  await t.test("signing in opens the dashboard on the QR codes tab with the sidebar", async () => {
    await waitForSignInScreen(app);
    await clickText(app, "Sign in");
    const f = await waitForFrame(app, "dashboard", (x) => x.shell && x.name === seededName);
    assert.deepEqual(f.nav, ["#qrcodes", "#overview", "#stats"]);
    assert.equal(f.active, "#qrcodes");
    assert.equal(f.dataSide, "wide");
    assert.equal(f.sideWidth, 248);
    assert.equal(f.pages, 1);
    // the first account load of the shell selects the first connected site
    await waitForFrame(app, "workspace named", (x) => x.workspace === "Studio Martin");
  });

  await t.test("the sidebar link changes the tab and the address without a history entry or hashchange", async () => {
    await app.exec(() => {
      window.__hashChanges = 0;
      window.addEventListener("hashchange", () => window.__hashChanges++);
    });
    const before = await frame(app);
    await clickSel(app, '.qd-nav a[href="#overview"]');
    const f = await waitForFrame(app, "overview tab", (x) => x.active === "#overview");
    assert.equal(f.hash, "#overview");
    assert.equal(f.historyLength, before.historyLength);
    assert.equal(f.pages, 1);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.exec(() => window.__hashChanges), 0);
  });

  await t.test("editing the address switches the tab", async () => {
    await app.exec(() => {
      location.hash = "#stats";
    });
    await waitForFrame(app, "stats tab", (x) => x.active === "#stats");
    await app.exec(() => {
      location.hash = "#profile";
    });
    const f = await waitForFrame(app, "profile tab", (x) => x.active === null && x.accountActive);
    assert.equal(f.pages, 1);
  });

  await t.test("Ctrl+N opens the QR codes tab, also from a text field; Ctrl+Shift+N does not", async () => {
    await app.exec(() => {
      location.hash = "#overview";
    });
    await waitForFrame(app, "overview tab", (x) => x.active === "#overview");
    await app.exec(() => {
      const field = document.createElement("input");
      field.id = "e2e-field";
      document.body.append(field);
      field.focus();
    });
    await app.browser.action("key").down(Key.Ctrl).down(Key.Shift).down("N").up("N").up(Key.Shift).up(Key.Ctrl).perform();
    await new Promise((r) => setTimeout(r, 400));
    assert.equal((await frame(app)).active, "#overview");
    await app.browser.action("key").down(Key.Ctrl).down("n").up("n").up(Key.Ctrl).perform();
    const f = await waitForFrame(app, "QR codes tab", (x) => x.active === "#qrcodes");
    assert.equal(f.hash, "#qrcodes");
    // the hand-over reaches the QR codes page, which opens a new editor
    await waitFor(() => app.exec(() => !!document.querySelector(".qd-sheet")), { timeout: 15000, message: "new-code editor" });
    await app.exec(() => document.getElementById("e2e-field")?.remove());
    await app.browser.keys(Key.Escape);
    await waitFor(() => app.exec(() => !document.querySelector(".qd-sheet")), { timeout: 10000, message: "editor closed" });
  });

  await t.test("the sidebar toggle narrows the sidebar and the choice survives a restart", async () => {
    await clickSel(app, ".qd-side-toggle");
    const f = await waitForFrame(app, "narrow sidebar", (x) => x.narrow && x.sideWidth === 76);
    assert.equal(f.dataSide, "narrow");
    assert.equal(f.stored, "narrow");
    await app.end();
    app = await start(home);
    await app.switchTo("main");
    const g = await waitForFrame(app, "dashboard after restart", (x) => x.shell && x.name === seededName);
    assert.equal(g.dataSide, "narrow");
    assert.ok(g.narrow);
    await waitForFrame(app, "narrow width after restart", (x) => x.sideWidth === 76);
    // Ctrl+\ widens it again
    await app.exec(() => document.body.focus());
    await app.browser.action("key").down(Key.Ctrl).down("\\").up("\\").up(Key.Ctrl).perform();
    await waitForFrame(app, "wide sidebar", (x) => !x.narrow && x.dataSide === "wide" && x.stored === "wide");
  });

  await t.test("sign-out ends the session and returns to the sign-in screen", async () => {
    const before = await counters();
    await clickSel(app, ".qd-acct-btn");
    await clickText(app, "Sign out");
    await waitFor(() => app.exec(() => !!document.querySelector(".app-auth .app-btn") && !document.querySelector(".qd-shell")), {
      timeout: 20000,
      message: "sign-in screen after sign-out",
    });
    const r = await app.invoke("session_get", {});
    assert.deepEqual(r, { ok: true, value: null });
    const after = await counters();
    assert.ok(after.revocations > before.revocations, "the tokens are revoked as well");
  });
});
