// The whole sign-in road in the real program: the gate in the real webview,
// the session in the real keyring, the loopback listener, the fake system
// browser following the stand-in service's authorisation page, and the
// account API over HTTPS.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { waitFor } from "./harness.mjs";
import { standin, standinCounters as counters, useStandin } from "./helpers/standin.mjs";
import { makeHome, start, startSignedOut, storedSession, fakeBrowserLog } from "./helpers/session.mjs";
import { clickButton as click, reloadPage, waitForState } from "./helpers/page.mjs";

const PORT = 47615;
const texts = {
  title: "Your dynamic QR codes, on your computer",
  signIn: "Sign in",
  waiting: "Finish signing in in your browser…",
  cancel: "Cancel",
  failed: "Signing in did not complete. Try again.",
  offline: "Pelmora cannot be reached. Check your internet connection.",
  retry: "Try again",
};
const seededName = "Camille Martin";

/** What the main window shows, read from the page. */
function screen(app) {
  return app.exec(() => {
    const text = (sel) => document.querySelector(sel)?.textContent ?? null;
    const buttons = [...document.querySelectorAll("button")].map((b) => b.textContent);
    return {
      lang: document.documentElement.lang,
      ready: !!document.querySelector(".qd-root.app-dashboard .qd-shell"),
      name: text(".qd-acct-who"),
      title: text(".app-card h1"),
      muted: [...document.querySelectorAll(".app-card .app-muted")].map((p) => p.textContent),
      waiting: text(".app-wait"),
      // not "error": the driver client takes a returned object with that key for a failure
      errorText: text(".app-error"),
      buttons,
    };
  });
}

const waitForScreen = (app, what, pred, timeout = 20000) =>
  waitForState(() => screen(app), what, pred, { timeout, label: "last screen" });
const isSignIn = (s) => s.buttons.includes(texts.signIn) && s.title === texts.title;
const isReady = (s) => s.ready && s.name === seededName;
const isOffline = (s) => s.muted.includes(texts.offline) && s.buttons.includes(texts.retry);

/** Reloads the main page: the gate starts again from the stored session. */
async function reload(app) {
  await reloadPage(app);
  await waitFor(() => app.exec(() => !!document.querySelector("#root > *")), {
    message: "page reloaded",
  });
}

test("the sign-in road", async (t) => {
  // null when one is up already (tools/run-with-standin): stopping it is not ours to do
  const running = await useStandin(t);

  const home = makeHome("signin");
  await startSignedOut(home);
  // the preparing start may have found an earlier test's session in the
  // keyring and loaded its account: count from a fresh service
  await standin("POST", "/__test/reset");
  let app = await start(home);
  t.after(() => app.end());

  await t.test("first start shows the sign-in screen and the main window appears", async () => {
    await app.switchTo("main");
    const s = await waitForScreen(app, "sign-in screen", isSignIn);
    assert.equal(s.lang, "en");
    assert.equal(s.errorText, null);
    await waitFor(async () => (await app.invoke("plugin:window|is_visible", { label: "main" })).value === true, {
      timeout: 15000,
      message: "main window shown",
    });
    await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { timeout: 15000, message: "splash closed" });
    // the gate's own look is in force: the card and the pill button, in the theme's accent
    const look = await app.exec(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--accent)";
      document.body.appendChild(probe);
      const accent = getComputedStyle(probe).color;
      probe.remove();
      const btn = getComputedStyle(document.querySelector(".app-btn"));
      const cardStyle = getComputedStyle(document.querySelector(".app-card"));
      return { accent, btn: btn.backgroundColor, radius: btn.borderTopLeftRadius, card: cardStyle.borderTopLeftRadius, max: cardStyle.maxWidth };
    });
    assert.equal(look.btn, look.accent);
    assert.deepEqual([look.radius, look.card, look.max], ["999px", "24px", "440px"]);
    assert.equal((await counters()).accountRequests, 0, "no account request without a session");
  });

  await t.test("Sign in completes in the browser and the signed-in view shows the account", async () => {
    await click(app, texts.signIn);
    const s = await waitForScreen(app, "waiting or done", (x) => x.waiting === texts.waiting || isReady(x));
    if (!s.ready) assert.ok(s.buttons.includes(texts.cancel));
    await waitForScreen(app, "signed-in view", isReady);
    const c = await counters();
    assert.equal(c.authorize, 1);
    assert.equal(c.tokenRequests.authorization_code, 1);
    const log = readFileSync(fakeBrowserLog(home), "utf8");
    assert.match(log, /^open https:\/\/127\.0\.0\.1:47615\/oauth\/authorize$/m);
    assert.match(log, /^200 https:\/\/127\.0\.0\.1:47615\/connected$/m);
    const session = await storedSession(app);
    assert.match(session.access, /^pa_/);
    assert.ok(session.exp > Date.now() + 3_000_000);
    const err = app.stderr();
    assert.ok(!err.includes(session.access) && !err.includes(session.refresh), "tokens never reach standard error");
  });

  await t.test("a restart goes straight to the signed-in view from the stored session", async () => {
    const before = await counters();
    await app.end();
    app = await start(home);
    await app.switchTo("main");
    await waitForScreen(app, "signed-in view after restart", isReady);
    const after = await counters();
    assert.equal(after.authorize, before.authorize, "no new sign-in");
    assert.equal(after.tokenRequests.refresh_token, before.tokenRequests.refresh_token, "a fresh token is not renewed");
  });

  await t.test("an expired access token is renewed once", async () => {
    const old = await storedSession(app);
    // both sides agree the token has run out
    await standin("POST", "/__test/expire-access-tokens");
    const r = await app.invoke("session_set", { value: JSON.stringify({ ...old, exp: Date.now() - 1000 }) });
    assert.equal(r.ok, true);
    const before = await counters();
    await reload(app);
    await waitForScreen(app, "signed-in view after renewal", isReady);
    const after = await counters();
    assert.equal(after.tokenRequests.refresh_token - before.tokenRequests.refresh_token, 1);
    const renewed = await storedSession(app);
    assert.notEqual(renewed.access, old.access);
    assert.notEqual(renewed.refresh, old.refresh, "the refresh token rotates with it");
    assert.ok(renewed.exp > Date.now() + 3_000_000);
  });

  await t.test("a revoked session (401) shows the plain sign-in screen", async () => {
    await standin("POST", "/__test/revoke-all-sessions");
    await reload(app);
    const s = await waitForScreen(app, "sign-in screen after 401", isSignIn);
    assert.equal(s.errorText, null);
  });

  await t.test("a refused authorisation shows the failed text", async () => {
    await standin("POST", "/__test/refuse-next-authorization");
    const before = await counters();
    await click(app, texts.signIn);
    const s = await waitForScreen(app, "failed text", (x) => x.errorText === texts.failed);
    assert.ok(isSignIn(s));
    assert.equal((await counters()).tokenRequests.authorization_code, before.tokenRequests.authorization_code, "no code to exchange");
    // and the next attempt goes through
    await click(app, texts.signIn);
    await waitForScreen(app, "signed-in view", isReady);
  });

  await t.test("the service stopped shows the offline screen; Try again once it is back opens the account", async (st) => {
    if (!running) {
      st.skip("the stand-in was started outside this test and cannot be stopped here");
      return;
    }
    const { server } = running;
    await new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
    await reload(app);
    await waitForScreen(app, "offline screen", isOffline);
    // still away: the screen stays
    await click(app, texts.retry);
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(isOffline(await screen(app)));
    // the same service, with its sessions, listens again
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(PORT, "127.0.0.1", resolve);
    });
    await click(app, texts.retry);
    await waitForScreen(app, "signed-in view after retry", isReady);
  });

  await t.test("the interface logged no error along the way", () => {
    const lines = app.stderr().split("\n").filter((l) => l.startsWith("[interface] "));
    assert.deepEqual(lines, []);
  });
});

