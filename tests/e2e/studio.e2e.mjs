// The style studio inside the real program's editor, against the stand-in:
// template thumbnails drawn by the webview, palette and colour edits turning
// the look custom, a refused and an accepted logo file through the real file
// input and canvas, a preview that a real decoder reads, and the custom look
// kept as a team template with its logo in the site's stored library.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { waitFor } from "./harness.mjs";
import { standin, useStandin } from "./helpers/standin.mjs";
import { makeHome, reloadSignedOut, signIn, start, storedSession } from "./helpers/session.mjs";
import { click, waitForState } from "./helpers/page.mjs";

function crc32(bytes) {
  let crc = ~0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}
/** A wide opaque RGB picture: a red band on white, 400 × 200. */
function widePng() {
  const w = 400;
  const h = 200;
  const raw = Buffer.alloc(h * (w * 3 + 1), 255);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 40; x < 360; x++) if (y > 60 && y < 140) raw.set([200, 30, 40], y * (w * 3 + 1) + 1 + x * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const studio = (app) =>
  app.exec(() => ({
    tab: document.querySelector(".qd-studio-tabs [aria-selected='true']")?.textContent ?? null,
    cards: [...document.querySelectorAll(".qd-studio-tpl")].map((c) => [c.textContent, c.getAttribute("aria-checked")]),
    thumbs: [...document.querySelectorAll(".qd-studio-tpl .qd-thumb img")].map((i) => (i.complete ? i.naturalWidth : -1)),
    logos: [...document.querySelectorAll(".qd-studio-logo")].map((b) => [b.querySelector("img") ? "img" : b.textContent, b.classList.contains("is-on")]),
    saveBox: !!document.querySelector(".qd-studio-save"),
    toasts: [...document.querySelectorAll(".qd-toast")].map((t) => t.textContent),
  }));

const until = (app, what, pred, timeout = 15000) => waitForState(() => studio(app), what, pred, { timeout });

function decodeSvgDataUrl(dataUrl, dir, name) {
  const svg = decodeURIComponent(dataUrl.slice(dataUrl.indexOf(",") + 1));
  const svgPath = join(dir, name + ".svg");
  const pngPath = join(dir, name + ".png");
  writeFileSync(svgPath, svg);
  execFileSync("rsvg-convert", ["-w", "600", "-h", "600", "-b", "#ffffff", "-o", pngPath, svgPath], { stdio: "ignore" });
  try {
    return execFileSync("zbarimg", ["-q", "--nodbus", "--raw", pngPath], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "(not decoded)";
  }
}

test("the style studio in the real program", async (t) => {
  await useStandin(t);

  const home = makeHome("studio");
  const gif = join(home, "logo.gif");
  writeFileSync(gif, Buffer.from("474946383961010001000000002c00000000010001000002", "hex"));
  const png = join(home, "wide-logo.png");
  writeFileSync(png, widePng());

  const app = await start(home);
  t.after(() => app.end());

  await app.switchTo("main");
  await reloadSignedOut(app, { storage: { "pel-account-site": "site-studio" }, hash: "#qrcodes" });
  await signIn(app);
  await click(app, "button*=New QR code");

  await t.test("the editor's studio opens on the templates, with thumbnails the webview draws", async () => {
    const s = await until(app, "thumbnails", (x) => x.thumbs.length === 2 && x.thumbs.every((w) => w > 0));
    assert.equal(s.tab, "Templates");
    assert.deepEqual(s.cards, [
      ["Classic", "true"],
      ["Brand", "false"],
    ]);
    assert.equal(s.saveBox, false);
    await click(app, ".qd-studio-tpl*=Brand");
    await until(app, "Brand chosen", (x) => x.cards[1][1] === "true" && x.cards[0][1] === "false");
  });

  await t.test("a palette and a typed colour make the look custom and offer the save box", async () => {
    await click(app, "button[role='tab']*=Colors");
    await click(app, "button[aria-label='#3e1c96 / #6941c6']");
    const field = await app.browser.$(".qd-color-field:nth-of-type(1) input[type='text']");
    await field.click();
    await app.exec(() => document.activeElement.select());
    await app.browser.keys("#0B3B2E");
    // handed over lower-cased, and the field follows the new value
    assert.equal(await field.getValue(), "#0b3b2e");
    await click(app, "button[role='tab']*=Templates");
    const s = await until(app, "custom card", (x) => x.cards.length === 3 && x.thumbs.length === 3 && x.thumbs[2] > 0);
    assert.deepEqual(s.cards.map((c) => c[1]), ["false", "false", "true"]);
    assert.equal(s.cards[2][0], "Custom");
    assert.equal(s.saveBox, true);
  });

  await t.test("a GIF is refused with a toast; a wide PNG is imported, chosen and listed", async () => {
    await click(app, "button[role='tab']*=Logo");
    const before = await studio(app);
    assert.deepEqual(before.logos, [
      ["None", true],
      ["img", false],
    ]);
    // the driver only types a path into a file input it can see; the zone's own input is hidden
    await app.exec(() => {
      const el = document.querySelector(".qd-studio-panel input[type='file']");
      el.hidden = false;
    });
    const input = await app.browser.$(".qd-studio-panel input[type='file']");
    await input.setValue(gif);
    await until(app, "format toast", (x) => x.toasts.includes("Unsupported format: PNG, JPEG, SVG or WebP."));
    assert.equal((await studio(app)).logos.length, 2);

    await input.setValue(png);
    const s = await until(app, "imported logo", (x) => x.logos.length === 3);
    assert.deepEqual(s.logos, [
      ["None", false],
      ["img", false],
      ["img", true],
    ]);
    // kept as the 256-pixel square PNG the library stores
    const size = await app.exec(async () => {
      const img = document.querySelector(".qd-studio-logo.is-on img");
      await img.decode();
      return [img.naturalWidth, img.naturalHeight, img.getAttribute("src").slice(0, 22)];
    });
    assert.deepEqual(size, [256, 256, "data:image/png;base64,"]);
  });

  await t.test("the preview with the imported logo is read by a real decoder", async () => {
    await (await app.browser.$("input[placeholder='https://']")).setValue("https://example.com/spring-menu");
    await (await app.browser.$("input[placeholder='Restaurant menu']")).setValue("Spring menu");
    const target = "https://studio-martin.com/qr/spring-menu";
    const preview = await waitFor(
      () =>
        app.exec(() => {
          const addr = document.querySelector(".qd-design code")?.textContent ?? "";
          const src = document.querySelector(".qd-stage-tile img")?.getAttribute("src") ?? "";
          return addr.includes("spring-menu") && src.includes("%3Cimage") ? src : null;
        }),
      { message: "preview with logo" },
    );
    assert.equal(decodeSvgDataUrl(preview, home, "preview"), target);
  });

  await t.test("the custom look is kept as a team template with its logo", async () => {
    await click(app, ".qd-studio-save input[type='checkbox']");
    const name = await app.browser.$(".qd-studio-save input.qd-input");
    await name.waitForDisplayed({ timeout: 5000 });
    assert.equal(await app.exec(() => document.activeElement?.classList.contains("qd-input")), true);
    await app.browser.keys("Violet brand");
    await click(app, "button=Create and publish");
    await until(app, "created toast", (x) => x.toasts.includes("QR code created and published"), 20000);

    const token = (await storedSession(app)).access;
    const detail = await standin("GET", "/api/account/site?site=site-studio", { token });
    assert.equal(detail.status, 200);
    const lib = detail.body.library;
    const tpl = lib.templates.find((x) => x.name === "Violet brand");
    assert.ok(tpl, JSON.stringify(lib.templates.map((x) => x.name)));
    assert.deepEqual(
      { ...tpl.style, logoId: undefined },
      { fg: "#0b3b2e", bg: "#ffffff", eye: "#6941c6", dots: "rounded", corners: "rounded", logoId: undefined, ecLevel: "H" },
    );
    assert.match(tpl.style.logoId, /^[0-9a-f]{12}$/);
    assert.match(lib.logos[tpl.style.logoId], /^data:image\/png;base64,/);
    assert.equal(Object.keys(lib.logos).length, 2);
  });
});
