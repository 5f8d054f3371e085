// The QR code editor and ready panel in the real program against the stand-in:
// a code created from a destination typed without scheme, seen in the ready
// panel (its image read by a real decoder) and in the list, kept by the
// service across a reload; a taken address refused under its field; Ctrl+N
// from the ready panel; a change of an existing code.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "webdriverio";
import { waitFor } from "./harness.mjs";
import { useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start } from "./helpers/session.mjs";
import { click, reloadPage, waitForState } from "./helpers/page.mjs";
import { decodePng, toPgmOnWhite } from "../qr-decode/png.mjs";
import { zxingDecode } from "../qr-decode/decoders.mjs";

/** The texts ZXing reads in an SVG data address, rasterised by librsvg. */
async function decodeSvgDataUrl(dataUrl, dir, name) {
  const svg = decodeURIComponent(dataUrl.slice(dataUrl.indexOf(",") + 1));
  const svgPath = join(dir, name + ".svg");
  const pngPath = join(dir, name + ".png");
  const pgmPath = join(dir, name + ".pgm");
  writeFileSync(svgPath, svg);
  execFileSync("rsvg-convert", ["-w", "600", "-h", "600", "-o", pngPath, svgPath], { stdio: "ignore" });
  writeFileSync(pgmPath, toPgmOnWhite(decodePng(readFileSync(pngPath))));
  const [found] = await zxingDecode([pgmPath]);
  return found;
}

/** What the editor and the ready panel show, read from the page. */
const view = (app) =>
  app.exec(() => {
    const value = (name) => document.querySelector(`#qd-qr-form input[name="${name}"]`)?.value ?? null;
    return {
      form: !!document.getElementById("qd-qr-form"),
      title: document.querySelector(".qd-sheet-head h2")?.textContent ?? null,
      dest: value("destination"),
      name: value("name"),
      slug: value("slug"),
      address: document.querySelector(".qd-design-stage > code")?.textContent ?? null,
      fieldErrors: [...document.querySelectorAll(".qd-field-error")].map((e) => e.textContent),
      ready: !!document.querySelector(".qd-ready"),
      readyName: document.querySelector(".qd-ready-text h2")?.textContent ?? null,
      readyAddress: document.querySelector(".qd-ready-text code")?.textContent ?? null,
      readyImage: document.querySelector(".qd-ready-art img")?.getAttribute("src") ?? null,
      draggable: !!document.querySelector(".qd-ready-art.is-draggable"),
      toasts: [...document.querySelectorAll(".qd-toast")].map((t) => t.textContent),
      cards: [...document.querySelectorAll(".qd-qcard-title")].map((c) => c.textContent),
      hash: location.hash,
    };
  });

const until = (app, what, pred, timeout = 15000) =>
  waitForState(() => view(app), what, pred, {
    timeout,
    label: "last view",
    show: (last) => ({ ...last, readyImage: last?.readyImage?.slice(0, 40) }),
  });

async function type(app, name, text) {
  const el = await app.browser.$(`#qd-qr-form input[name="${name}"]`);
  await el.waitForDisplayed({ timeout: 10000 });
  await el.setValue(text);
}

test("the QR code editor and ready panel in the real program", async (t) => {
  await useStandin(t);

  const home = makeHome("editor");
  const temp = join(home, "tmp");
  mkdirSync(temp, { mode: 0o700 });
  // the drag files land in the runtime folder, private to its user as the session manager makes it
  const app = await start(home, { XDG_RUNTIME_DIR: temp });
  t.after(() => app.end());

  await app.switchTo("main");
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await signIn(app, { ready: ".qd-shell .qd-qcard-title", message: "dashboard with the site's codes" });

  await t.test("a destination typed without scheme proposes the name and the address", async () => {
    await click(app, ".qd-side-new");
    await until(app, "new editor", (v) => v.form && v.title === "New QR code");
    await type(app, "destination", "bistro.fr/cartes/carte-des-vins.pdf");
    const v = await until(app, "proposed name", (x) => x.name === "Carte des vins");
    assert.equal(v.slug, "carte-des-vins");
    assert.equal(v.address, "studio-martin.com/qr/carte-des-vins");
    await app.browser.keys(Key.Tab);
    await until(app, "normalised destination", (x) => x.dest === "https://bistro.fr/cartes/carte-des-vins.pdf");
  });

  await t.test("creating shows the ready panel with a code that decodes to its public address, and the list has it", async () => {
    await click(app, "button=Create and publish");
    const v = await until(app, "ready panel", (x) => x.ready && x.readyImage !== null);
    assert.equal(v.readyName, "Carte des vins");
    assert.equal(v.readyAddress, "studio-martin.com/qr/carte-des-vins");
    assert.equal(v.draggable, true);
    assert.ok(v.toasts.includes("QR code created and published"), JSON.stringify(v.toasts));
    assert.deepEqual(await decodeSvgDataUrl(v.readyImage, home, "ready"), ["https://studio-martin.com/qr/carte-des-vins"]);
    assert.equal(v.cards[0], "Carte des vins");
  });

  await t.test("the ready panel prepares the drag files of the code at once", async () => {
    const folder = join(temp, "pelmora-drag");
    const svgFile = join(folder, "qr-carte-des-vins.svg");
    const pngFile = join(folder, "qr-carte-des-vins-preview.png");
    await waitFor(() => existsSync(svgFile) && existsSync(pngFile), { message: "drag files" });
    const svg = readFileSync(svgFile, "utf8");
    assert.match(svg, /<g id="pel\.site-studio\.[^"]+">/);
    const dataUrl = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
    assert.deepEqual(await decodeSvgDataUrl(dataUrl, home, "drag"), ["https://studio-martin.com/qr/carte-des-vins"]);
    const png = decodePng(readFileSync(pngFile));
    assert.deepEqual([png.width, png.height], [128, 128]);
  });

  await t.test("Ctrl+N in the ready panel opens a fresh editor; a taken address is refused under its field", async () => {
    await app.browser.keys([Key.Ctrl, "n"]);
    await until(app, "fresh editor", (v) => v.form && v.title === "New QR code" && v.dest === "");
    assert.equal((await view(app)).hash, "#qrcodes");
    await type(app, "destination", "https://bistro.fr/carte-des-vins");
    await until(app, "proposed name", (x) => x.slug === "carte-des-vins");
    await click(app, "button=Create and publish");
    const v = await until(app, "slug refused", (x) => x.fieldErrors.length > 0);
    assert.deepEqual(v.fieldErrors, ["This address is already used by another QR code."]);
    assert.equal(v.form, true);
    await type(app, "slug", "Vins 2");
    await until(app, "typed slug", (x) => x.slug === "vins-2" && x.address === "studio-martin.com/qr/vins-2");
    await app.browser.keys([Key.Ctrl, Key.Enter]);
    await until(app, "second ready panel", (x) => x.ready && x.readyAddress === "studio-martin.com/qr/vins-2");
  });

  await t.test("Statistics leaves the panel for the code's statistics", async () => {
    await click(app, "button*=Statistics");
    await until(app, "statistics tab", (v) => v.hash === "#stats" && !v.ready && !v.form);
  });

  await t.test("the service kept both codes; changing one sends the change", async () => {
    await reloadPage(app, { hash: "#qrcodes" });
    const v = await until(app, "list after reload", (x) => x.cards.filter((c) => c === "Carte des vins").length >= 2, 30000);
    assert.ok(v.cards.length > 2);
    await app.exec(() => {
      const card = [...document.querySelectorAll(".qd-qcard")].find((c) =>
        c.querySelector(".qd-qcard-url")?.textContent?.endsWith("/vins-2"),
      );
      card.querySelector(".qd-qcard-art").click();
    });
    const e = await until(app, "editor of the code", (x) => x.form && x.title === "Carte des vins");
    assert.equal(e.slug, "vins-2");
    assert.equal(e.dest, "https://bistro.fr/carte-des-vins");
    await type(app, "name", "Wine list");
    await click(app, "button=Save and publish");
    const after = await until(app, "saved", (x) => !x.form && x.toasts.includes("Changes published"));
    assert.ok(after.cards.includes("Wine list"), JSON.stringify(after.cards));
  });
});
