// A desktop with no Secret Service on its session bus (tests/e2e/run starts
// this file's desktop with PELMORA_DESKTOP_SECRETS=none): the sign-in still
// opens the dashboard, which says once, in the interface's language, that the
// session will not outlast the program; the page loaded again keeps it, and
// the sign-out revokes it, so no session stays open at the service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { standin, standinState, useStandin } from "./helpers/standin.mjs";
import { makeHome, start } from "./helpers/session.mjs";
import { click, clickButton, reloadPage, waitForState } from "./helpers/page.mjs";

const texts = {
  en: {
    signIn: "Sign in",
    signOut: "Sign out",
    notice: "This computer has no secure storage for your sign-in: Pelmora will ask you to sign in again next time it starts.",
  },
  fr: {
    signIn: "Se connecter",
    signOut: "Se déconnecter",
    notice:
      "Cet ordinateur n'a pas de stockage sécurisé pour votre connexion : Pelmora vous demandera de vous reconnecter à son prochain démarrage.",
  },
};
const sizes = [
  [1280, 860],
  [980, 640],
];

/** What the main window shows: the screen, the toasts and whether each toast shows whole inside the window. */
function screen(app) {
  return app.exec(() => {
    const toasts = [...document.querySelectorAll(".qd-toast")];
    const whole = (el) => {
      const r = el.getBoundingClientRect();
      const text = el.lastChild instanceof Element ? el.lastChild : el;
      return (
        r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight &&
        text.scrollWidth <= text.clientWidth + 1 && text.scrollHeight <= text.clientHeight + 1
      );
    };
    return {
      lang: document.documentElement.lang,
      signIn: document.querySelector(".app-auth .app-btn")?.textContent ?? null,
      failedText: document.querySelector(".app-error")?.textContent ?? null,
      dashboard: !!document.querySelector(".qd-root.app-dashboard .qd-shell .qd-acct-who"),
      toasts: toasts.map((t) => t.textContent),
      tones: toasts.map((t) => [...t.classList].find((c) => c.startsWith("qd-toast-"))),
      whole: toasts.every(whole),
    };
  });
}

const waitForScreen = (app, what, pred) => waitForState(() => screen(app), what, pred, { timeout: 30000, label: "last screen" });

/** Waits until the page has drawn twice more: what its first render shows is there by then. */
const twoFrames = (app) =>
  app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));

test("a desktop without a Secret Service", async (t) => {
  assert.equal(process.env.PELMORA_DESKTOP_BUS, "no-secrets", "run on a desktop without a Secret Service (tests/e2e/run does)");
  await useStandin(t);
  const app = await start(makeHome("no-keyring"));
  t.after(() => app.end());
  await app.switchTo("main");

  await t.test("the session commands say that there is no store, by a kind of their own", async () => {
    const r = await app.invoke("session_get", {});
    assert.equal(r.ok, false);
    assert.equal(r.value.kind, "no_store", JSON.stringify(r));
    assert.match(r.value.message, /^Couldn't access platform secure storage: The name org\.freedesktop\.secrets was not provided/);
    assert.deepEqual(await app.invoke("session_clear", {}), { ok: true, value: null });
  });

  for (const lang of ["en", "fr"]) {
    for (const [width, height] of sizes) {
      await t.test(`${lang} at ${width}x${height}: signed in for this run, told once, revoked at sign-out`, async () => {
        const text = texts[lang];
        await standin("POST", "/__test/reset");
        await app.browser.setWindowSize(width, height);
        await waitFor(() => app.exec((w) => window.outerWidth === w || window.innerWidth === w, width), {
          message: `window ${width} wide`,
        });
        await reloadPage(app, { storage: { "pel-lang": lang } });
        await waitForScreen(app, "sign-in screen", (s) => s.signIn === text.signIn && s.lang === lang);
        await clickButton(app, text.signIn);
        const signedIn = await waitForScreen(app, "dashboard with the notice", (s) => s.dashboard && s.toasts.length > 0);
        assert.deepEqual(signedIn.toasts, [text.notice]);
        assert.deepEqual(signedIn.tones, ["qd-toast-error"]);
        assert.ok(signedIn.whole, "the notice shows whole inside the window");
        assert.equal((await standinState()).activeSessions, 1);

        // The page loaded again, as after a crash of its web process: still
        // signed in, with no new session and nothing said again.
        await reloadPage(app);
        await waitForScreen(app, "dashboard after the reload", (s) => s.dashboard);
        await twoFrames(app);
        assert.deepEqual((await screen(app)).toasts, []);
        assert.equal((await standinState()).activeSessions, 1);

        const before = (await standinState()).counters.revocations;
        await click(app, ".qd-acct-btn");
        await clickButton(app, text.signOut);
        const out = await waitForScreen(app, "sign-in screen after sign-out", (s) => s.signIn === text.signIn);
        assert.equal(out.failedText, null);
        const after = await standinState();
        assert.equal(after.activeSessions, 0, "no session left open at the service");
        assert.ok(after.counters.revocations >= before + 2, "both tokens revoked");
        const r = await app.invoke("session_get", {});
        assert.equal(r.value?.kind, "no_store", "nothing kept once signed out: " + JSON.stringify(r));
      });
    }
  }
});
