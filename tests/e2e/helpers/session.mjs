// Starting the real program against the stand-in: a throwaway home whose
// default browser is the fake one, a clean signed-out start in English, and
// signing in through the fake browser up to the dashboard.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, repoRoot, waitFor } from "../harness.mjs";
import { clickButton, reloadPage } from "./page.mjs";

/** A home whose default browser is the fake one; kept across restarts. */
export function makeHome(name) {
  const home = mkdtempSync(join(tmpdir(), `pelmora-e2e-${name}-`));
  execFileSync(join(repoRoot, "tools/standin/install-fake-browser.sh"), [home]);
  return home;
}

/** The fake browser's log in a home made by makeHome: "open <url>" and "<status> <url>" lines. */
export const fakeBrowserLog = (home) => join(home, "fake-browser.log");

/** Starts the program in that home; env adds to (or overrides) its environment. */
export function start(home, env = {}) {
  return launch({
    dataHome: home,
    env: {
      // the opener finds the fake browser through these, and local storage lives here
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      PELMORA_FAKE_BROWSER_LOG: fakeBrowserLog(home),
      ...env,
    },
  });
}

/**
 * In the current page: no stored session (the keyring belongs to the whole
 * desktop run) and English screens, whatever the desktop's language, with
 * these local storage entries as well (null removes one). The page is not
 * reloaded.
 */
export async function signedOutInEnglish(app, storage = {}) {
  assert.deepEqual(await app.invoke("session_clear", {}), { ok: true, value: null });
  await app.exec((entries) => {
    for (const [key, value] of Object.entries(entries)) {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    }
  }, { "pel-lang": "en", ...storage });
}

/**
 * signedOutInEnglish, then the page loaded again (at `hash` when given), so
 * that the gate starts from there: the sign-in screen.
 */
export async function reloadSignedOut(app, { storage = {}, hash = null } = {}) {
  await signedOutInEnglish(app, storage);
  await reloadPage(app, { hash });
}

/** A first run in that home that leaves it signed out and in English; the program is ended again. */
export async function startSignedOut(home) {
  const app = await start(home);
  try {
    await app.switchTo("main");
    await signedOutInEnglish(app);
  } finally {
    await app.end();
  }
}

/** Waits for the sign-in screen's button. */
export function waitForSignInScreen(app, message = "sign-in screen") {
  return waitFor(() => app.exec(() => !!document.querySelector(".app-auth .app-btn")), { timeout: 20000, message });
}

/**
 * Presses Sign in (the fake browser completes the authorisation) and waits
 * until the element `ready` shows in the dashboard.
 */
export async function signIn(app, { ready = ".qd-shell", message = "dashboard" } = {}) {
  await clickButton(app, "Sign in");
  await waitFor(() => app.exec((sel) => !!document.querySelector(sel), ready), { timeout: 30000, message });
}

/** The stored session, parsed (null when there is none). */
export async function storedSession(app) {
  const r = await app.invoke("session_get", {});
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.value === null ? null : JSON.parse(r.value);
}

/**
 * In the main window: signed out in English with these local storage entries,
 * the page loaded at `hash`, then Sign in pressed (the dashboard follows).
 */
export async function signInAt(app, hash, storage = {}) {
  await app.switchTo("main", { timeout: 20000 });
  await signedOutInEnglish(app, storage);
  await app.exec((h) => location.replace("/index.html" + h), hash);
  await waitForSignInScreen(app);
  await clickButton(app, "Sign in");
}
