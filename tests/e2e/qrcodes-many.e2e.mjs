// A site of many codes in the real program: the list draws only the cards near
// the view, yet the page scrolls to the last code, keyboard focus walks from
// card to card past what was drawn first, and search reaches every code; at
// the default and the minimum window size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { geometry, mainWindowId, switchToMainAfterHandOver, xdotool } from "./helpers/desktop.mjs";
import { standin, useStandin } from "./helpers/standin.mjs";
import { makeHome, signInAt, start } from "./helpers/session.mjs";
import { waitForState } from "./helpers/page.mjs";

const count = 600;
// generated codes 1 in 17 are archived; "All" counts the others
const shown = count - Math.floor(count / 17);

/** The drawn cards and where the view is. */
function state(app) {
  return app.exec(() => {
    const cards = [...document.querySelectorAll(".qd-qr-grid .qd-qcard:not(.qd-qcard-skel)")];
    const inView = cards.filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight;
    });
    const scroller = document.scrollingElement;
    return {
      drawn: cards.length,
      first: cards[0]?.querySelector(".qd-qcard-title")?.textContent ?? null,
      inView: inView.map((c) => c.querySelector(".qd-qcard-title").textContent),
      all: document.querySelector(".qd-chip")?.textContent ?? null,
      atEnd: Math.abs(scroller.scrollTop + scroller.clientHeight - scroller.scrollHeight) < 2,
      focused: document.activeElement?.closest(".qd-qcard")?.querySelector(".qd-qcard-title")?.textContent ?? null,
    };
  });
}

const waitForView = (app, what, pred) => waitForState(() => state(app), what, pred, { timeout: 20000, label: "last view" });
const number = (name) => Number(/^Code (\d+) /.exec(name)?.[1]);

test("a site of many codes", async (t) => {
  await useStandin(t);
  assert.equal((await standin("POST", "/__test/seed-codes", { body: { site: "site-studio", count } })).status, 204);
  const app = await start(makeHome("qrcodes-many"));
  t.after(() => app.end());
  await signInAt(app, "#qrcodes", { "pel-account-site": "site-studio" });
  await switchToMainAfterHandOver(app);
  const main = await mainWindowId();

  for (const [width, height] of [
    [1280, 860],
    [980, 640],
  ]) {
    await t.test(`${width} × ${height}`, async () => {
      await xdotool("windowsize", main, width, height);
      await waitFor(async () => (await geometry(main)).width === width, { message: "window size" });
      await app.exec(() => scrollTo(0, 0));

      let v = await waitForView(app, "the list's top", (x) => x.all === `All${shown}` && x.first === "Code 1 poster" && x.inView.length > 0);
      assert.ok(v.drawn < shown / 2, `only the cards near the view are drawn (${v.drawn})`);
      assert.equal(v.inView[0], "Code 1 poster");

      // the end of the page is the last code
      await app.exec(() => scrollTo(0, document.scrollingElement.scrollHeight));
      v = await waitForView(app, "the list's end", (x) => x.atEnd && x.inView.length > 0 && number(x.inView.at(-1)) >= count - 17);
      assert.ok(v.drawn < shown / 2);

      // focus walks on from the last card drawn at the top of the list
      await app.exec(() => scrollTo(0, 0));
      v = await waitForView(app, "the top again", (x) => x.first === "Code 1 poster");
      const last = await app.exec(() => {
        const cards = document.querySelectorAll(".qd-qr-grid .qd-qcard");
        const card = cards[cards.length - 1];
        card.querySelector(".qd-menu > button").focus();
        return card.querySelector(".qd-qcard-title").textContent;
      });
      // the keys as fast as the driver sends them: the next card must be drawn before the next Tab
      for (let i = 0; i < 12; i++) await app.browser.keys("Tab");
      v = await waitForView(app, "focus two cards on", (x) => x.focused !== null && number(x.focused) > number(last) + 1);
      assert.ok(v.inView.includes(v.focused), `the focused card ${v.focused} is in view`);

      // with a card holding the focus, the end of the list draws that card apart, not every card up to it
      const focused = v.focused;
      await app.exec(() => scrollTo(0, document.scrollingElement.scrollHeight));
      v = await waitForView(app, "the end, a card focused", (x) => x.atEnd && x.inView.length > 0 && number(x.inView.at(-1)) >= count - 17);
      assert.ok(v.drawn < shown / 2, `only the cards near the view and the focused one are drawn (${v.drawn})`);
      assert.equal(v.focused, focused);
      // a screen reader hears the list's real size and each card's place in it
      const places = await app.exec(() =>
        [...document.querySelectorAll(".qd-qr-grid .qd-qcard")].slice(-1).map((c) => [c.getAttribute("aria-posinset"), c.getAttribute("aria-setsize")]),
      );
      assert.deepEqual(places, [[String(shown), String(shown)]]);

      // search finds a code that was never drawn
      const input = await app.browser.$(".qd-search input");
      await input.setValue("Code 587 ");
      await waitForView(app, "the code found", (x) => x.drawn === 1 && x.first === "Code 587 flyer");
      await app.exec(() => {
        const field = document.querySelector(".qd-search input");
        field.value = "";
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await waitForView(app, "every code again", (x) => x.first === "Code 1 poster");
    });
  }
});
