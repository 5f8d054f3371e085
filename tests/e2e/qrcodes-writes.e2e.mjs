// A code's switch pressed again while its first PATCH is held, in the real
// program against the stand-in: the service takes the presses in their order,
// the list ends as the service holds the code, and no toast speaks against the
// card under it. In both languages, at the default and the minimum window size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { click, clickButton, reloadPage, waitForState } from "./helpers/page.mjs";
import { clearStandinFaults, standin, standinFault, standinState, useStandin } from "./helpers/standin.mjs";
import { makeHome, signedOutInEnglish, start, storedSession, waitForSignInScreen } from "./helpers/session.mjs";

const combos = [
  ["en", 1280, 860],
  ["fr", 980, 640],
  ["en", 980, 640],
  ["fr", 1280, 860],
];
const said = {
  en: { on: "QR code turned on", off: "QR code turned off" },
  fr: { on: "QR code activé", off: "QR code désactivé" },
};

const card = (id) => `.qd-qcard[data-id="${id}"]`;

/** The two cards' switches and busy marks, and every toast shown since the watch began, in order. */
function read(app) {
  return app.exec(() => {
    const of = (id) => {
      const c = document.querySelector(`.qd-qcard[data-id="${id}"]`);
      return c && { on: c.querySelector('[role="switch"]')?.getAttribute("aria-checked") ?? null, busy: c.classList.contains("is-busy") };
    };
    return { custom: of("qr-custom"), card: of("qr-card"), seen: window.__e2eToasts ? [...window.__e2eToasts] : null };
  });
}

const waitForCards = (app, what, pred, timeout = 20000) => waitForState(() => read(app), what, pred, { timeout, label: "last cards" });

/** From now on, records the text of every toast as it appears. */
function watchToasts(app) {
  return app.exec(() => {
    window.__e2eToasts = [];
    const seen = new WeakSet();
    const note = () => {
      for (const t of document.querySelectorAll(".qd-toast")) {
        if (seen.has(t)) continue;
        seen.add(t);
        window.__e2eToasts.push(t.textContent);
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
  });
}

async function stored(token, id) {
  const answer = await standin("GET", "/api/account/qrcodes?site=site-studio", { token });
  assert.equal(answer.status, 200);
  return String(answer.body.items.find((c) => c.id === id).active);
}

test("a code's switch pressed again while its first PATCH is held", async (t) => {
  await useStandin(t);
  const app = await start(makeHome("qrcodes-writes"));
  t.after(() => app.end());
  await app.switchTo("main");
  await signedOutInEnglish(app, { "pel-account-site": "site-studio" });
  await app.exec(() => location.replace("/index.html#qrcodes"));
  await waitForSignInScreen(app);
  await clickButton(app, "Sign in");
  await waitFor(() => app.exec(() => !!document.querySelector(".qd-qcard[data-id='qr-custom']")), { timeout: 30000, message: "the codes" });
  const token = (await storedSession(app)).access;

  for (const [lang, width, height] of combos) {
    await t.test(`${lang} at ${width}×${height}: the list ends as the service holds the code, and every toast agrees with its card`, async () => {
      await clearStandinFaults();
      await app.browser.setWindowSize(width, height);
      await waitFor(() => app.exec((w) => window.outerWidth === w || window.innerWidth === w, width), { message: `window ${width} wide` });
      await reloadPage(app, { storage: { "pel-lang": lang }, hash: "#qrcodes" });
      const before = await waitForCards(app, "both cards", (s) => s.custom?.on === "true" && s.card?.on !== null && s.card !== null);
      const cardAfter = before.card.on === "true" ? "false" : "true";
      await watchToasts(app);

      // Custom look's PATCH is held by the service, which takes it only when the test lets it go
      await standinFault({ kind: "slow", path: "/api/account/qrcodes", method: "PATCH", ms: 600000 });
      await click(app, `${card("qr-custom")} [role="switch"]`);
      await waitFor(async () => (await standinState()).slowed === 1, { message: "the slow PATCH held" });
      // the one busy mark moves to Business card, and goes with its answer
      await click(app, `${card("qr-card")} [role="switch"]`);
      await waitForCards(app, "Business card's answer", (s) => s.card.on === cardAfter && !s.card.busy && s.seen.length === 1);
      await click(app, `${card("qr-custom")} [role="switch"]`);
      let s = await read(app);
      assert.equal(s.custom.on, "true", "the second press shows at once");
      assert.equal((await standinState()).slowed, 1, "the first PATCH is still held");
      // the held PATCH is answered now
      await clearStandinFaults();

      s = await waitForCards(app, "Custom look settled", (x) => x.seen.length >= 2 && !x.custom.busy && !x.card.busy, 20000);
      assert.equal((await standinState()).slowed, 0);
      assert.deepEqual(s.seen, [cardAfter === "true" ? said[lang].on : said[lang].off, said[lang].on]);
      assert.equal(s.custom.on, "true");
      assert.equal(await stored(token, "qr-custom"), "true");
      assert.equal(await stored(token, "qr-card"), cardAfter);
      // the service has nothing left to answer: what shows now stays
      s = await read(app);
      assert.deepEqual([s.custom.on, s.card.on, s.seen.length], ["true", cardAfter, 2]);
    });
  }
});
