// One journey through the real program with the keyboard alone (WebDriver key
// actions, no pointer): a new code, a card's menu and its actions, its switch,
// Publish, Delete and Archive keeping the focus on the user's way, a dialog
// that gives the focus back to its opener, another workspace and another
// statistics period. Focus must move into each layer, stay there, show, and
// come back to what opened it. Last, one pointer press checks that the ring is
// the keyboard's only.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Key } from "webdriverio";
import { waitFor } from "./harness.mjs";
import { mainWindowId, switchToMainAfterHandOver, xdotool } from "./helpers/desktop.mjs";
import { waitForState } from "./helpers/page.mjs";
import { useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start } from "./helpers/session.mjs";

/** Where the focus is, and what surrounds it. */
const focus = (app) =>
  app.exec(() => {
    const el = document.activeElement;
    const layer = el?.closest("[role=dialog], [role=menu], [role=listbox]");
    return {
      tag: el?.tagName.toLowerCase() ?? null,
      name: el?.getAttribute("name") ?? null,
      role: el?.getAttribute("role") ?? null,
      label: (el?.getAttribute("aria-label") || el?.textContent || "").trim(),
      layer: layer ? layer.getAttribute("role") + ":" + (layer.getAttribute("aria-label") ?? "") : null,
      ring: el && el !== document.body ? getComputedStyle(el).outlineStyle : null,
      dialogs: document.querySelectorAll("[role=dialog]").length,
    };
  });

const is = (app, selector) => app.exec((sel) => !!document.activeElement?.matches(sel), selector);

/** Presses Tab (or Shift+Tab) until the focused element matches `selector`; answers the number of presses. */
async function tabTo(app, selector, { back = false, max = 60 } = {}) {
  for (let presses = 0; presses <= max; presses++) {
    if (await is(app, selector)) return presses;
    await app.browser.keys(back ? [Key.Shift, Key.Tab] : [Key.Tab]);
  }
  throw new Error(`${selector} not reached in ${max} presses; focus on ${JSON.stringify(await focus(app))}`);
}

/** Presses the keys together, as a chord. */
const press = (app, ...keys) => app.browser.keys(keys);
/** Types text one key after the other. */
async function typeText(app, text) {
  const keys = app.browser.action("key");
  for (const c of text) keys.down(c).up(c);
  await keys.perform();
}
const focusUntil = (app, what, pred) => waitForState(() => focus(app), what, pred, { timeout: 15000, label: "focus" });

test("a keyboard-only journey", async (t) => {
  await useStandin(t);
  const app = await start(makeHome("keyboard"));
  t.after(() => app.end());
  await switchToMainAfterHandOver(app);
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await signIn(app, { ready: ".qd-shell .qd-qcard-title" });
  // the keys reach the page either way, but only a focused window shows where the focus is
  await xdotool("windowfocus", "--sync", await mainWindowId());
  await waitFor(() => app.exec(() => document.hasFocus()), { message: "window focused" });
  const name = "Keyboard journey";

  await t.test("New QR code opens the editor with the cursor in the destination, the ring shows", async () => {
    await tabTo(app, ".qd-side-new");
    assert.equal((await focus(app)).ring, "solid");
    await press(app, Key.Enter);
    const f = await focusUntil(app, "cursor in the destination", (x) => x.name === "destination");
    assert.equal(f.layer, "dialog:New QR code");
  });

  await t.test("an empty submit marks the name refused, ties the message to it and puts the cursor there", async () => {
    await press(app, Key.Ctrl, Key.Enter);
    await focusUntil(app, "cursor in the refused name", (x) => x.name === "name");
    const field = await app.exec(() => {
      const el = document.activeElement;
      return { invalid: el.getAttribute("aria-invalid"), message: document.getElementById(el.getAttribute("aria-describedby"))?.textContent };
    });
    assert.deepEqual(field, { invalid: "true", message: "Enter a name." });
  });

  await t.test("destination and name are typed, and Tab stays inside the editor", async () => {
    await typeText(app, name);
    await tabTo(app, "input[name=destination]", { back: true });
    await typeText(app, "https://example.com/keys");
    await tabTo(app, "input[name=name]");
    // round the whole sheet: Tab never reaches the page behind it
    for (let i = 0; i < 80; i++) {
      await press(app, Key.Tab);
      const f = await focus(app);
      assert.ok(f.layer?.startsWith("dialog:"), `Tab ${i + 1} left the editor: ${JSON.stringify(f)}`);
      if (f.name === "name") break;
    }
  });

  await t.test("creating shows the ready panel with the focus in it; closing it returns to New QR code", async () => {
    await tabTo(app, "button[type=submit][form=qd-qr-form]");
    await press(app, Key.Enter);
    await waitForState(
      () =>
        app.exec(() => ({
          ready: !!document.querySelector(".qd-ready"),
          errors: [...document.querySelectorAll(".qd-field-error, .qd-form-error")].map((e) => e.textContent),
          fields: [...document.querySelectorAll("#qd-qr-form input")].map((i) => i.name + "=" + i.value),
        })),
      "ready panel",
      (x) => x.ready,
      { timeout: 20000 },
    );
    await focusUntil(app, "focus in the ready panel", (x) => x.layer === "dialog:QR code ready");
    await press(app, Key.Escape);
    await focusUntil(app, "back on New QR code", (x) => x.dialogs === 0 && x.label.startsWith("New QR code"));
  });

  await t.test("a card's menu opens on its first item, answers the arrows and its actions give the focus back", async () => {
    const card = `//li[contains(@class,"qd-qcard")][.//strong[text()="${name}"]]`;
    await waitFor(async () => (await app.browser.$$(card)).length === 1, { timeout: 15000, message: "new card" });
    await tabTo(app, ".qd-qcard:first-child .qd-menu > button");
    await press(app, Key.Enter);
    let f = await focusUntil(app, "first menu item", (x) => x.role === "menuitem");
    assert.equal(f.label, "Edit");
    await press(app, Key.ArrowDown);
    assert.equal((await focus(app)).label, "Statistics");
    await press(app, Key.ArrowUp);
    // Edit: the editor opens on the code with the cursor in it, Escape gives the focus back to the menu button
    await press(app, Key.Enter);
    f = await focusUntil(app, "editor on the code", (x) => x.name === "destination");
    assert.equal(f.layer, "dialog:" + name);
    await press(app, Key.Escape);
    await focusUntil(app, "back on the menu button", (x) => x.dialogs === 0 && x.label === "Edit" && x.role === null);

    // Delete: a confirmation whose Tab stays inside, and Escape returns to the menu button
    await press(app, Key.Enter);
    await focusUntil(app, "menu open", (x) => x.role === "menuitem");
    await press(app, Key.End);
    assert.equal((await focus(app)).label, "Delete");
    await press(app, Key.Enter);
    f = await focusUntil(app, "confirmation", (x) => x.label === "Cancel");
    assert.match(f.layer, /^dialog:/);
    for (let i = 0; i < 4; i++) {
      await press(app, Key.Tab);
      assert.match((await focus(app)).layer ?? "", /^dialog:/, `Tab ${i + 1} left the confirmation`);
    }
    await press(app, Key.Escape);
    await focusUntil(app, "back on the menu button after the dialog", (x) => x.dialogs === 0 && x.label === "Edit" && x.role === null);
  });

  await t.test("a card's switch, Publish, Delete and Archive leave the focus where the user goes on", async () => {
    const inCard = (id) => app.exec((i) => document.activeElement?.closest(".qd-qcard")?.getAttribute("data-id") === i, id);
    const cardIds = () => app.exec(() => [...document.querySelectorAll(".qd-qcard[data-id]")].map((c) => c.dataset.id));
    const settled = (id) =>
      waitFor(() => app.exec((i) => !document.querySelector(`.qd-qcard[data-id="${i}"].is-busy`), id), { timeout: 15000, message: "card settled" });

    // Space on the switch: it turns, and the focus stays on it while it is busy and after
    const [first] = await cardIds();
    const switchOf = `.qd-qcard[data-id="${first}"] .qd-switch`;
    await tabTo(app, switchOf, { back: true });
    const was = await app.exec((sel) => document.querySelector(sel).getAttribute("aria-checked"), switchOf);
    await press(app, Key.Space);
    await waitFor(() => app.exec((sel, w) => document.querySelector(sel)?.getAttribute("aria-checked") !== w, switchOf, was), { message: "switch turned" });
    await settled(first);
    assert.ok(await is(app, switchOf), `focus left the switch: ${JSON.stringify(await focus(app))}`);
    await press(app, Key.Space);
    await settled(first);

    // Enter on Publish: the switch that replaces it takes the focus
    const draft = '.qd-qcard[data-id="qr-draft"]';
    await tabTo(app, `${draft} .qd-btn-warn`, { max: 200 });
    await press(app, Key.Enter);
    await focusUntil(app, "on the published card's switch", (x) => x.role === "switch");
    assert.ok(await inCard("qr-draft"), "the focus is on another card's switch");

    // Delete from the menu: the focus goes to the card now in its place
    const [gone, next] = await cardIds();
    await tabTo(app, `.qd-qcard[data-id="${gone}"] .qd-menu > button`, { back: true, max: 200 });
    await press(app, Key.Enter);
    await focusUntil(app, "menu open", (x) => x.role === "menuitem");
    await press(app, Key.End);
    await press(app, Key.Enter);
    await focusUntil(app, "confirmation", (x) => x.label === "Cancel");
    await tabTo(app, ".qd-modal .qd-btn-danger");
    await press(app, Key.Enter);
    await waitFor(async () => !(await cardIds()).includes(gone), { timeout: 15000, message: "card deleted" });
    await waitFor(() => inCard(next), { message: "focus on the next card after Delete" });

    // Archive from the menu: the same
    const [archived, after] = await cardIds();
    await tabTo(app, `.qd-qcard[data-id="${archived}"] .qd-menu > button`);
    await press(app, Key.Enter);
    await focusUntil(app, "menu open", (x) => x.role === "menuitem");
    for (let i = 0; i < 8 && (await focus(app)).label !== "Archive"; i++) await press(app, Key.ArrowDown);
    assert.equal((await focus(app)).label, "Archive");
    await press(app, Key.Enter);
    await waitFor(async () => !(await cardIds()).includes(archived), { timeout: 15000, message: "card archived" });
    await waitFor(() => inCard(after), { message: "focus on the next card after Archive" });
  });

  await t.test("the workspace switcher: one stop, arrows to another space, Enter picks it", async () => {
    const before = await app.exec(() => document.querySelector(".qd-ws-name")?.textContent);
    await tabTo(app, ".qd-ws-btn", { back: true });
    await press(app, Key.Enter);
    const f = await focusUntil(app, "the chosen space", (x) => x.role === "option");
    assert.ok(f.label.includes(before), JSON.stringify(f));
    await press(app, Key.ArrowDown);
    const next = await focus(app);
    assert.equal(next.role, "option");
    assert.ok(!next.label.includes(before), JSON.stringify(next));
    await press(app, Key.Enter);
    await focusUntil(app, "back on the switcher", (x) => x.layer === null && x.tag === "button" && x.role === null);
    const after = await app.exec(() => document.querySelector(".qd-ws-name")?.textContent);
    assert.notEqual(after, before);
    assert.ok(await is(app, ".qd-ws-btn"));
  });

  await t.test("the members dialog takes the focus once its content arrives and gives it back on closing", async () => {
    await tabTo(app, ".qd-acct-btn");
    await press(app, Key.Enter);
    await focusUntil(app, "account menu", (x) => x.role === "menuitem");
    await press(app, Key.ArrowDown);
    assert.equal((await focus(app)).label, "Sites");
    await press(app, Key.Enter);
    await waitFor(() => app.exec(() => !!document.querySelector(".qd-site-grid .qd-site h3")), { timeout: 20000, message: "sites" });
    const members = '//section[contains(@class,"qd-site")][.//h3[text()="Studio Martin"]]//button[normalize-space()="Members"]';
    await waitFor(async () => (await app.browser.$$(members)).length === 1, { timeout: 15000, message: "members button" });
    for (let presses = 0; !(await app.exec((b) => document.activeElement === b, await app.browser.$(members))); presses++) {
      assert.ok(presses < 60, "members button not reached");
      await press(app, Key.Tab);
    }
    await press(app, Key.Enter);
    await focusUntil(app, "cursor in the invitation field", (x) => x.tag === "input" && x.layer?.startsWith("dialog:"));
    await press(app, Key.Escape);
    await focusUntil(app, "back on Members", (x) => x.dialogs === 0 && x.label === "Members");
  });

  await t.test("the statistics period changes with the arrows", async () => {
    await tabTo(app, '.qd-nav a[href="#stats"]');
    await press(app, Key.Enter);
    await waitFor(() => app.exec(() => !!document.querySelector(".qd-segmented [role=radio]")), { timeout: 20000, message: "statistics" });
    await tabTo(app, '.qd-segmented [role=radio][aria-checked="true"]');
    const chosen = () => app.exec(() => document.querySelector('.qd-segmented [aria-checked="true"]')?.textContent);
    const first = await chosen();
    await press(app, Key.ArrowRight);
    await waitFor(async () => (await chosen()) !== first, { message: "another period" });
    assert.ok(await is(app, '.qd-segmented [role=radio][aria-checked="true"]'));
    // the group is one Tab stop: the next Tab leaves it
    await press(app, Key.Tab);
    assert.equal(await is(app, ".qd-segmented [role=radio]"), false);
  });

  await t.test("after a pointer press the focus moves the same way but shows no ring", async () => {
    await app.exec(() => {
      location.hash = "#qrcodes";
    });
    const trigger = await app.browser.$(".qd-qcard .qd-menu > button");
    await trigger.waitForClickable({ timeout: 15000 });
    await trigger.click();
    await focusUntil(app, "first menu item", (x) => x.role === "menuitem");
    assert.deepEqual(await app.exec(() => [document.activeElement.matches(":focus-visible"), getComputedStyle(document.activeElement).outlineStyle]), [false, "none"]);
    await press(app, Key.Escape);
  });
});
