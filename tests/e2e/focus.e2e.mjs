// Where the focus goes, with real key presses, when a step takes away or
// replaces the control that held it: a card's scans button (the statistics
// page), a statistics table row, "Remove from the team", the overview's, the
// codes list's and the site gate's "Try again", a far card deleted from its
// confirmation, and sign-out (the sign-in screen). Never the page's body. Also
// that an expired site's card offers no way in. In English at the default
// window size and in French at the minimum one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "webdriverio";
import { waitFor } from "./harness.mjs";
import { geometry, mainWindowId, switchToMainAfterHandOver, xdotool } from "./helpers/desktop.mjs";
import { click, openTab, reloadPage, waitForState } from "./helpers/page.mjs";
import { clearStandinFaults, standin, standinFault, useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, waitForSignInScreen, start } from "./helpers/session.mjs";

const words = {
  en: { stats: "Statistics", retry: "Try again", remove: "Remove from the team", members: "Members", qrcodes: "QR codes", signOut: "Sign out", signIn: "Sign in", scansChart: "Scans over the last 30 days" },
  fr: { stats: "Statistiques", retry: "Réessayer", remove: "Retirer de l'équipe", members: "Membres", qrcodes: "QR codes", signOut: "Se déconnecter", signIn: "Se connecter", scansChart: "Scans des 30 derniers jours" },
};

/** Where the focus is. */
const focus = (app) =>
  app.exec(() => {
    const el = document.activeElement;
    const on = el && el !== document.body ? el : null;
    return {
      body: !on,
      tag: on?.tagName.toLowerCase() ?? null,
      role: on?.getAttribute("role") ?? null,
      text: (on?.getAttribute("aria-label") || on?.textContent || "").trim().slice(0, 60),
      card: on?.closest(".qd-qcard")?.getAttribute("data-id") ?? null,
      member: on?.closest(".qd-member")?.querySelector(".qd-member-name")?.firstChild?.textContent ?? null,
      inDialog: !!on?.closest("[role=dialog]"),
      section: on?.closest(".qd-card")?.querySelector(".qd-card-head h2")?.textContent ?? null,
      scrollY: Math.round(scrollY),
    };
  });

const is = (app, selector) => app.exec((sel) => !!document.activeElement?.matches(sel), selector);
const press = (app, ...keys) => app.browser.keys(keys);
const focusUntil = (app, what, pred, timeout = 20000) => waitForState(() => focus(app), what, pred, { timeout, label: "focus" });

async function tabTo(app, selector, { back = false, max = 80 } = {}) {
  for (let presses = 0; presses <= max; presses++) {
    if (await is(app, selector)) return;
    await press(app, ...(back ? [Key.Shift, Key.Tab] : [Key.Tab]));
  }
  throw new Error(`${selector} not reached in ${max} presses; focus on ${JSON.stringify(await focus(app))}`);
}

/** What the page shows, for waits. */
const page = (app) =>
  app.exec(() => ({
    hash: location.hash,
    h1: document.querySelector(".qd-page h1")?.textContent ?? null,
    busy: document.querySelectorAll(".qd-main [aria-busy='true'], .qd-main .qd-skel").length,
    cards: document.querySelectorAll(".qd-qcard[data-id]").length,
    retry: document.querySelectorAll(".qd-main .qd-empty button").length,
    table: document.querySelectorAll(".qd-table-pick").length,
  }));
const pageUntil = (app, what, pred) => waitForState(() => page(app), what, pred, { timeout: 20000, label: "page" });

test("the focus after a step takes the focused control away", async (t) => {
  await useStandin(t);
  // enough codes that the list draws only the cards near the view
  assert.equal((await standin("POST", "/__test/seed-codes", { body: { site: "site-studio", count: 120 } })).status, 204);
  const app = await start(makeHome("focus"));
  t.after(() => app.end());
  await switchToMainAfterHandOver(app);
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await signIn(app, { ready: ".qd-shell .qd-qcard-title" });
  const main = await mainWindowId();
  await xdotool("windowfocus", "--sync", main);
  await waitFor(() => app.exec(() => document.hasFocus()), { message: "window focused" });
  t.afterEach(() => clearStandinFaults());

  for (const [lang, [width, height]] of [
    ["en", [1280, 860]],
    ["fr", [980, 640]],
  ]) {
    const w = words[lang];
    const fresh = async (hash) => {
      await reloadPage(app, { storage: { "pel-lang": lang, "pel-account-site": "site-studio" }, hash });
      await waitFor(() => app.exec((l) => document.documentElement.lang === l && !!document.querySelector(".qd-shell"), lang), {
        timeout: 20000,
        message: "dashboard in " + lang,
      });
    };

    await t.test(`${lang} at ${width} × ${height}`, async (t) => {
      await xdotool("windowsize", main, width, height);
      await waitFor(async () => (await geometry(main)).width === width, { message: "window size" });

      await t.test("a card's scans button: the statistics page opens with the focus on its heading", async () => {
        await fresh("#qrcodes");
        await pageUntil(app, "codes", (p) => p.cards > 0);
        await tabTo(app, ".qd-qcard .qd-qcard-scans");
        await press(app, Key.Enter);
        const f = await focusUntil(app, "focus on the statistics page", (x) => !x.body && x.card === null);
        assert.deepEqual([f.tag, f.text], ["h1", w.stats]);
        assert.equal((await page(app)).hash, "#stats");
      });

      await t.test("Enter on a statistics table row: the code selector takes the focus, the period switch is the next Tab", async () => {
        await fresh("#stats");
        await pageUntil(app, "the table", (p) => p.table > 0 && p.busy === 0);
        await tabTo(app, ".qd-table-pick", { max: 120 });
        await press(app, Key.Enter);
        await pageUntil(app, "the table gone", (p) => p.table === 0);
        await focusUntil(app, "the code selector", (x) => !x.body);
        assert.ok(await is(app, ".qd-toolbar select"), JSON.stringify(await focus(app)));
        assert.notEqual(await app.exec(() => document.querySelector(".qd-toolbar select").value), "");
        await press(app, Key.Tab);
        assert.ok(await is(app, ".qd-segmented [role=radio]"), JSON.stringify(await focus(app)));
      });

      await t.test("the overview's Try again after a failed statistics load: the focus stays with the retried card", async () => {
        await fresh("#qrcodes");
        await standinFault({ path: "/api/account/stats", method: "GET", kind: "cut" });
        await openTab(app, "overview");
        await pageUntil(app, "the failure", (p) => p.retry > 0);
        await clearStandinFaults();
        await tabTo(app, ".qd-main .qd-empty button");
        const section = (await focus(app)).section;
        await press(app, Key.Enter);
        await pageUntil(app, "the chart", (p) => p.retry === 0 && p.busy === 0);
        const f = await focusUntil(app, "focus in the card", (x) => !x.body);
        assert.equal(f.section, section, JSON.stringify(f));
        assert.equal(section, w.scansChart);
      });

      await t.test("the codes list's Try again: the focus goes to the first card once drawn", async () => {
        await fresh("#qrcodes");
        await pageUntil(app, "codes", (p) => p.cards > 0 && p.busy === 0);
        await standinFault({ path: "/api/account/qrcodes", method: "GET", kind: "status", status: 503, body: { error: "default", message: "busy" } });
        await openTab(app, "overview");
        await pageUntil(app, "overview", (p) => p.hash === "#overview");
        await openTab(app, "qrcodes");
        await pageUntil(app, "the list's failure", (p) => p.hash === "#qrcodes" && p.retry > 0);
        await clearStandinFaults();
        await tabTo(app, ".qd-main .qd-empty button");
        await press(app, Key.Enter);
        await pageUntil(app, "the cards", (p) => p.cards > 0 && p.busy === 0);
        const f = await focusUntil(app, "focus on a card", (x) => !x.body);
        assert.ok(f.card !== null, JSON.stringify(f));
        assert.equal(f.card, await app.exec(() => document.querySelector(".qd-qcard[data-id]").dataset.id));
      });

      await t.test("the site gate's Try again: the focus goes into the page once it is drawn", async () => {
        await standinFault({ path: "/api/account/site", method: "GET", kind: "refuse", count: 40 });
        await standinFault({ path: "/api/account/qrcodes", method: "GET", kind: "refuse", count: 40 });
        await fresh("#qrcodes");
        await pageUntil(app, "the gate's failure", (p) => p.retry > 0);
        await clearStandinFaults();
        await tabTo(app, ".qd-main .qd-empty button");
        await press(app, Key.Enter);
        await pageUntil(app, "the codes", (p) => p.cards > 0 && p.busy === 0);
        const f = await focusUntil(app, "focus in the codes page", (x) => !x.body);
        assert.ok(await app.exec(() => !!document.activeElement.closest(".qd-qr-list")), JSON.stringify(f));
      });

      await t.test("Remove from the team: the focus goes to the next member's control", async () => {
        await fresh("#sites");
        const members = `//section[contains(@class,"qd-site")][.//h3[text()="Studio Martin"]]//button[normalize-space()="${w.members}"]`;
        await waitFor(async () => (await app.browser.$$(members)).length === 1, { timeout: 20000, message: "members button" });
        const button = await app.browser.$(members);
        for (let presses = 0; !(await app.exec((b) => document.activeElement === b, button)); presses++) {
          assert.ok(presses < 80, "members button not reached");
          await press(app, Key.Tab);
        }
        await press(app, Key.Enter);
        await focusUntil(app, "the invitation field", (x) => x.tag === "input" && x.inDialog);
        // one more member, so that the one removed has another after it
        const added = `focus-${lang}@example.com`;
        const keys = app.browser.action("key");
        for (const c of added) keys.down(c).up(c);
        await keys.perform();
        await press(app, Key.Enter);
        const rows = () => app.exec(() => [...document.querySelectorAll(".qd-modal .qd-member .qd-member-name")].map((n) => n.firstChild.textContent));
        await waitFor(async () => (await rows()).includes(added), { timeout: 15000, message: "member added" });
        const list = await rows();
        const at = list.findIndex((m, i) => i > 0 && i < list.length - 1 && m !== added);
        assert.ok(at > 0, JSON.stringify(list));
        const [gone, next] = [list[at], list[at + 1]];
        await tabTo(app, `.qd-modal .qd-member:nth-child(${at + 1}) button[aria-label="${w.remove}"]`);
        await press(app, Key.Enter);
        await waitFor(async () => !(await rows()).includes(gone), { timeout: 15000, message: "member removed" });
        const f = await focusUntil(app, "focus on the next member", (x) => !x.body);
        assert.deepEqual([f.inDialog, f.member], [true, next], JSON.stringify(f));
        await press(app, Key.Escape);
        await focusUntil(app, "back on Members", (x) => !x.inDialog && x.text === w.members);
      });

      await t.test('an expired site\'s card has no "QR codes" and no "Members"', async () => {
        const card = () =>
          app.exec(() => {
            const c = [...document.querySelectorAll(".qd-site")].find((s) => s.querySelector("h3").textContent === "Atelier Nord");
            return c
              ? { failed: !!c.querySelector(".qd-form-error"), actions: [...c.querySelectorAll(".qd-site-actions > *")].map((b) => b.textContent.trim()) }
              : null;
          });
        const shown = await waitForState(card, "the expired site's card", (c) => c?.failed, { timeout: 15000 });
        assert.ok(!shown.actions.includes(w.qrcodes) && !shown.actions.includes(w.members), JSON.stringify(shown));
        // the connected site next to it keeps both
        const studio = await app.exec(() =>
          [...[...document.querySelectorAll(".qd-site")].find((s) => s.querySelector("h3").textContent === "Studio Martin").querySelectorAll(".qd-site-actions > *")].map((b) =>
            b.textContent.trim(),
          ),
        );
        assert.ok(studio.includes(w.qrcodes) && studio.includes(w.members), JSON.stringify(studio));
      });

      await t.test("a far card deleted from its confirmation: the card in its place takes the focus, the page stays there", async () => {
        await fresh("#qrcodes");
        await pageUntil(app, "codes", (p) => p.cards > 0 && p.busy === 0);
        // a card well down the list, its menu opened with the pointer, the rest with keys
        const target = '.qd-qcard[aria-posinset="25"]';
        // scrolled to by steps: the list draws the cards near the view only
        await waitFor(
          () =>
            app.exec((sel) => {
              const card = document.querySelector(sel);
              if (card) card.scrollIntoView({ block: "center" });
              else scrollBy(0, innerHeight / 2);
              return !!card && Math.abs(card.getBoundingClientRect().top + card.offsetHeight / 2 - innerHeight / 2) < innerHeight / 3;
            }, target),
          { timeout: 15000, message: "the card in view" },
        );
        const [gone, next] = await app.exec(
          (sel) => [document.querySelector(sel).dataset.id, document.querySelector(sel).nextElementSibling.dataset.id],
          target,
        );
        await click(app, `${target} .qd-menu > button`);
        await focusUntil(app, "menu open", (x) => !x.body && x.card === gone);
        await press(app, Key.End);
        await press(app, Key.Enter);
        await focusUntil(app, "confirmation", (x) => x.inDialog);
        // the view moves far from the card meanwhile: the list draws the card apart, its neighbours not
        await app.exec(() => scrollTo(0, document.documentElement.scrollHeight));
        await waitFor(() => app.exec((id) => !!document.querySelector(`.qd-qcard[data-id="${id}"]`) && !!document.querySelector(".qd-qr-between"), gone), {
          message: "the card drawn apart",
        });
        await tabTo(app, ".qd-modal .qd-btn-danger");
        await press(app, Key.Enter);
        await waitFor(() => app.exec((id) => !document.querySelector(`.qd-qcard[data-id="${id}"]`), gone), { timeout: 15000, message: "card deleted" });
        const f = await focusUntil(app, "focus on the card in its place", (x) => !x.body && !x.inDialog);
        assert.equal(f.card, next, JSON.stringify(f));
        assert.ok(f.scrollY > 1000, `the page jumped to ${f.scrollY}`);
      });

      await t.test("sign-out: the sign-in screen has Sign in focused, and Enter signs in", async () => {
        await fresh("#qrcodes");
        await tabTo(app, ".qd-acct-btn");
        await press(app, Key.Enter);
        await focusUntil(app, "account menu", (x) => x.role === "menuitem");
        for (let i = 0; i < 12 && (await focus(app)).text !== w.signOut; i++) await press(app, Key.ArrowDown);
        assert.equal((await focus(app)).text, w.signOut);
        await press(app, Key.Enter);
        await waitForSignInScreen(app, "sign-in screen after sign-out");
        const f = await focusUntil(app, "Sign in focused", (x) => !x.body);
        assert.equal(f.text, w.signIn);
        await press(app, Key.Enter);
        await waitFor(() => app.exec(() => !!document.querySelector(".qd-shell")), { timeout: 30000, message: "dashboard" });
      });
    });
  }
});
