// The QR codes list in the real program against the stand-in service: the
// seeded site's codes newest first with their figures, a switch that survives
// a reload, archive and restore through the card menu, and the drag files
// written when the pointer enters a card, read back by a real QR decoder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { sleep, waitFor } from "./harness.mjs";
import { geometry, mainWindowId, startPeer, typeInSaveDialog, xdotool } from "./helpers/desktop.mjs";
import { useStandin } from "./helpers/standin.mjs";
import { makeHome, signedOutInEnglish, start, waitForSignInScreen } from "./helpers/session.mjs";
import { click, clickButton, reloadPage, waitForState } from "./helpers/page.mjs";

/** What the list shows, read from the page. */
function list(app) {
  return app.exec(() => {
    const cards = [...document.querySelectorAll(".qd-qr-grid .qd-qcard:not(.qd-qcard-skel)")];
    return {
      cards: cards.map((c) => ({
        id: c.getAttribute("data-id"),
        name: c.querySelector(".qd-qcard-title")?.textContent,
        on: c.querySelector('[role="switch"]')?.getAttribute("aria-checked") ?? null,
        off: c.classList.contains("is-off"),
        busy: c.classList.contains("is-busy"),
        url: c.querySelector(".qd-qcard-url")?.textContent,
      })),
      kpis: [...document.querySelectorAll(".qd-qr-kpis .qd-kpi-value")].map((k) => k.textContent),
      chips: [...document.querySelectorAll(".qd-chip")].map((c) => c.textContent),
      chosen: document.querySelector(".qd-chip.is-on")?.textContent ?? null,
      toasts: [...document.querySelectorAll(".qd-toast")].map((t) => t.textContent),
      workspace: document.querySelector(".qd-ws-name")?.textContent ?? null,
    };
  });
}

const waitForList = (app, what, pred, timeout = 20000) =>
  waitForState(() => list(app), what, pred, { timeout, label: "last list" });

const card = (id) => `.qd-qcard[data-id="${id}"]`;

async function menuEntry(app, id, label) {
  await click(app, `${card(id)} .qd-menu > button`);
  await waitFor(async () => (await app.browser.$$(`${card(id)} [role="menuitem"]`)).length > 0, { message: "menu open" });
  for (const item of await app.browser.$$(`${card(id)} [role="menuitem"]`)) {
    if ((await item.getText()) === label) return item.click();
  }
  throw new Error("no menu entry " + label);
}

async function chip(app, label) {
  for (const el of await app.browser.$$(".qd-chip")) {
    if ((await el.getText()).startsWith(label)) return el.click();
  }
  throw new Error("no chip " + label);
}

async function pointer() {
  const v = Object.fromEntries((await xdotool("getmouselocation", "--shell")).split("\n").map((l) => l.split("=")));
  return [Number(v.X), Number(v.Y)];
}

const seededOrder = ["Custom look", "Draft poster", "Paused flyer", "Business card", "Menu"];
const names = (l) => l.cards.map((c) => c.name);

test("the QR codes list", async (t) => {
  await useStandin(t);

  const home = makeHome("qrcodes");
  // a runtime folder is private to its user, as the session manager makes it
  mkdirSync(join(home, "tmp"), { mode: 0o700 });
  const app = await start(home, { XDG_RUNTIME_DIR: join(home, "tmp") });
  t.after(() => app.end());
  await app.switchTo("main");
  await signedOutInEnglish(app, { "pel-account-site": "site-studio" });
  await app.exec(() => location.replace("/index.html#qrcodes"));
  await waitForSignInScreen(app);
  await clickButton(app, "Sign in");

  await t.test("the seeded site's codes, newest first, archived ones apart, with figures and counts", async () => {
    const l = await waitForList(app, "studio codes", (x) => x.cards.length === 5 && x.kpis.length === 3);
    assert.deepEqual(names(l), seededOrder);
    assert.equal(l.cards.find((c) => c.id === "qr-menu").url, "studio-martin.com/qr/menu");
    assert.deepEqual(l.chips, ["All5", "Active3", "Off1", "Drafts1", "Archived1"]);
    // the draft that is on counts among the active codes
    assert.equal(l.kpis[0], "4");
    assert.equal(l.cards.find((c) => c.id === "qr-draft").on, null);
    assert.equal(l.cards.find((c) => c.id === "qr-paused").on, "false");

    const layout = await app.exec(() => {
      const grid = getComputedStyle(document.querySelector(".qd-qr-grid"));
      const c = getComputedStyle(document.querySelector(".qd-qcard"));
      const art = document.querySelector(".qd-qcard-art");
      const img = art.querySelector("img");
      return {
        listStyle: grid.listStyleType,
        gap: grid.columnGap,
        radius: c.borderTopLeftRadius,
        artHeight: Math.round(art.getBoundingClientRect().height),
        imgDraggable: img ? img.draggable : null,
        imgLoading: img ? img.loading : null,
      };
    });
    assert.deepEqual(layout, { listStyle: "none", gap: "16px", radius: "18px", artHeight: 184, imgDraggable: false, imgLoading: "lazy" });
  });

  await t.test("a switch turns a code off and the change survives a reload", async () => {
    await click(app, `${card("qr-card")} [role="switch"]`);
    await waitForList(app, "turned off", (x) => x.toasts.includes("QR code turned off"));
    let l = await list(app);
    const c = l.cards.find((x) => x.id === "qr-card");
    assert.deepEqual([c.on, c.off, c.busy], ["false", true, false]);
    assert.equal(l.kpis[0], "3");

    await reloadPage(app);
    l = await waitForList(app, "list after reload", (x) => x.cards.length === 5 && x.kpis.length === 3);
    assert.equal(l.cards.find((x) => x.id === "qr-card").on, "false");
    assert.equal(l.kpis[0], "3");
    assert.deepEqual(names(l), seededOrder);

    await click(app, `${card("qr-card")} [role="switch"]`);
    await waitForList(app, "turned on", (x) => x.cards.find((c) => c.id === "qr-card")?.on === "true" && x.toasts.includes("QR code turned on"));
  });

  await t.test("archive moves a code to the archived filter and restore brings it back", async () => {
    await menuEntry(app, "qr-menu", "Archive");
    let l = await waitForList(app, "archived", (x) => x.toasts.includes("QR code archived") && x.cards.length === 4);
    assert.ok(!names(l).includes("Menu"));
    assert.equal(l.chips[4], "Archived2");

    await chip(app, "Archived");
    l = await waitForList(app, "archived filter", (x) => x.chosen === "Archived2" && x.cards.length === 2);
    assert.deepEqual(names(l), ["Menu", "Expo 2023"]);
    assert.equal(l.cards[0].on, null);

    await menuEntry(app, "qr-menu", "Restore");
    l = await waitForList(app, "restored", (x) => x.toasts.includes("QR code restored") && x.cards.length === 1);
    assert.deepEqual(names(l), ["Expo 2023"]);
    await chip(app, "All");
    l = await waitForList(app, "all again", (x) => x.cards.length === 5);
    assert.deepEqual(names(l), seededOrder);
  });

  await t.test("the copy button puts the public address on the system clipboard", async () => {
    await (await app.browser.$(card("qr-paused"))).moveTo();
    await click(app, `${card("qr-paused")} .qd-qcard-copy`);
    await waitForList(app, "copied", (x) => x.toasts.includes("Link copied"));
    const read = await app.invoke("plugin:clipboard-manager|read_text", {});
    assert.deepEqual(read, { ok: true, value: "https://studio-martin.com/qr/paused" });
  });

  await t.test("entering a card writes its drag files, whose image reads as the public address", async () => {
    const folder = join(home, "tmp", "pelmora-drag");
    const svgFile = join(folder, "qr-card.svg");
    const pngFile = join(folder, "qr-card-preview.png");
    // the earlier tests already passed over cards; this one is prepared once whatever came first
    await (await app.browser.$(`${card("qr-card")} .qd-qcard-body`)).moveTo();
    await waitFor(() => existsSync(svgFile) && existsSync(pngFile), { timeout: 15000, message: "drag files written" });
    const svg = readFileSync(svgFile, "utf8");
    assert.match(svg, /^<svg[^>]*width="2048"[^>]*><g id="pel\.site-studio\.qr-card">/);
    assert.deepEqual([...readFileSync(pngFile).subarray(1, 4)].map((b) => String.fromCharCode(b)).join(""), "PNG");
    const png = join(home, "drag.png");
    execFileSync("rsvg-convert", ["-w", "600", "-h", "600", "-b", "white", "-o", png, svgFile]);
    const decoded = execFileSync("zbarimg", ["--quiet", "--nodbus", "--raw", png], { encoding: "utf8" }).trim();
    assert.equal(decoded, "https://studio-martin.com/qr/card");
  });

  await t.test("dragging a card onto another program drops its SVG file, and the release opens nothing", async () => {
    const peer = await startPeer("drop", "1500", "100");
    try {
      const origin = await waitFor(() => peer.events().find((e) => e.origin)?.origin, { message: "drop window origin" });
      const main = await geometry(await mainWindowId());
      const at = await app.exec(() => {
        const r = document.querySelector('.qd-qcard[data-id="qr-card"] .qd-qcard-art').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      });
      await xdotool("mousemove", main.x + at[0], main.y + at[1]);
      await sleep(500);
      await xdotool("mousedown", "1");
      try {
        const [tx, ty] = [origin[0] + 150, origin[1] + 150];
        for (let i = 1; i <= 10; i++) {
          const [x, y] = await pointer();
          await xdotool("mousemove", Math.round(x + (tx - x) / (11 - i)), Math.round(y + (ty - y) / (11 - i)));
          await sleep(60);
        }
        await sleep(300);
      } finally {
        await xdotool("mouseup", "1");
      }
      const dropped = await waitFor(() => peer.events().find((e) => e.dropped)?.dropped, { timeout: 10000, message: "drop received" });
      assert.deepEqual(dropped, ["file://" + join(home, "tmp", "pelmora-drag", "qr-card.svg")]);
      await sleep(300);
      assert.equal(await app.exec(() => !!document.querySelector(".qd-sheet")), false);
    } finally {
      await peer.stop();
    }
  });

  await t.test("Download PNG saves a 2048-pixel image of the public address where the user chose", async () => {
    const target = join(home, "saved-card.png");
    await menuEntry(app, "qr-card", "Download PNG");
    await typeInSaveDialog(target);
    // whole once its last chunk is in
    const written = () => existsSync(target) && readFileSync(target).subarray(-8, -4).toString("latin1") === "IEND";
    await waitFor(written, { timeout: 15000, message: "PNG written" });
    const png = readFileSync(target);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [2048, 2048]);
    const decoded = execFileSync("zbarimg", ["--quiet", "--nodbus", "--raw", target], { encoding: "utf8" }).trim();
    assert.equal(decoded, "https://studio-martin.com/qr/card");
    assert.deepEqual((await list(app)).toasts.filter((x) => x.includes("wrong")), []);
  });
});
