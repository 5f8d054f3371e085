// Renders every module shape x corner shape x logo x level on public
// addresses of realistic lengths with our renderer, rasterises each SVG with
// librsvg and reads it back with ZXing (must give the encoded text) and zbar
// (a second opinion, printed only). Exit status 1 on any ZXing mismatch.
//
//   node tests/qr-decode/run.mjs [--keep]     (--keep leaves the images in the temp folder)

import { mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir, cpus } from "node:os";
import { join, resolve } from "node:path";
import { createHash } from "node:crypto";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { decodePng, encodePng, toPgmOnWhite } from "./png.mjs";
import { pool, rsvgToPng, zbarDecode, zxingDecode } from "./decoders.mjs";

const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const keep = process.argv.includes("--keep");
const started = performance.now();

const vite = await createServer({
  configFile: false,
  root: join(repo, "web"),
  logLevel: "error",
  server: { middlewareMode: true, hmr: false, ws: false },
  appType: "custom",
  optimizeDeps: { noDiscovery: true, include: [] },
});
const qr = await vite.ssrLoadModule("/qr-design/index.ts");
await vite.close();

const { buildQrSvg, withLogo, publicAddress, slugify, moduleShapes, cornerShapes, colorPresets } = qr;

// A 256 x 256 logo like importLogo makes: a red disc with a white bar, transparent margins.
function makeLogo() {
  const side = 256;
  const rgba = new Uint8Array(side * side * 4);
  for (let y = 0; y < side; y++)
    for (let x = 0; x < side; x++) {
      const d = (y * side + x) * 4;
      const r = Math.hypot(x - 127.5, y - 127.5);
      if (r > 120) continue;
      const bar = Math.abs(y - 128) < 22 && Math.abs(x - 128) < 80;
      rgba.set(bar ? [255, 255, 255, 255] : [180, 35, 24, 255], d);
    }
  return "data:image/png;base64," + encodePng(side, side, rgba).toString("base64");
}
const logo = makeLogo();
const library = { templates: [], defaultTemplateId: "", customStyles: {}, logos: { logo0000000a: logo } };

// Public addresses of about 40, 90, 140 and 200 characters.
function addressOf(length) {
  const domains = ["qr.bistro.fr", "scan.maison-example.com", "go.an-unusually-long-brand-name-for-testing.example.co.uk"];
  const domain = length < 60 ? domains[0] : length < 120 ? domains[1] : domains[2];
  const collection = length < 150 ? "codes" : "qr-codes-spring-summer-collection-twenty";
  const words = "Menu du jour été crème brûlée terrasse réservation groupe événement printemps dégustation vins natures carte des desserts maison";
  const base = publicAddress(domain, collection, "");
  let slug = slugify(words).slice(0, Math.max(1, length - base.length));
  slug = slug.replace(/-+$/, "");
  while ((base + slug).length < length) slug += "x";
  return base + slug;
}
const texts = [40, 90, 140, 200].map(addressOf);

const dir = mkdtempSync(join(tmpdir(), "qr-decode-"));
const cases = [];
let serial = 0;
function addCase(group, name, text, style, opts = {}) {
  const svg = buildQrSvg(text, style, opts.size);
  const side = Number(/viewBox="0 0 (\d+)/.exec(svg)[1]);
  cases.push({ group, name, text, svg, side, px: opts.px ?? side * (opts.modulePx ?? 5), natural: !!opts.size, strict: opts.strict ?? true, id: serial++ });
}

moduleShapes.forEach((dots, di) =>
  cornerShapes.forEach((corners, ci) =>
    [false, true].forEach((withLogoToo) =>
      ["L", "M", "Q", "H"].forEach((ecLevel) =>
        texts.forEach((text, ti) => {
          const { fg, eye } = colorPresets[(di + ci + ti) % colorPresets.length];
          const spec = { fg, bg: "#ffffff", eye, dots, corners, logoId: withLogoToo ? "logo0000000a" : null, ecLevel };
          addCase(`${dots}/${corners}/${withLogoToo ? "logo" : "no logo"}`, `${ecLevel} ${text.length} chars`, text, withLogo(spec, library));
        })))));

for (const dots of moduleShapes)
  for (const withLogoToo of [false, true]) {
    const spec = { fg: "#1d2939", bg: "transparent", eye: "#1d4ed8", dots, corners: "rounded", logoId: withLogoToo ? "logo0000000a" : null, ecLevel: "M" };
    addCase(`transparent/${dots}/${withLogoToo ? "logo" : "no logo"}`, "M 140 chars", texts[2], withLogo(spec, library));
  }
// The saved file's own size, 2048 pixels: about 25 to 35 pixels a module.
for (const dots of moduleShapes)
  for (const corners of ["square", "circle"])
    for (const withLogoToo of [false, true]) {
      const spec = { fg: "#3e1c96", bg: "#ffffff", eye: "#6941c6", dots, corners, logoId: withLogoToo ? "logo0000000a" : null, ecLevel: "M" };
      addCase(`2048 px/${dots}/${corners}/${withLogoToo ? "logo" : "no logo"}`, "M 200 chars", texts[3], withLogo(spec, library), { size: 2048 });
    }

// Near the top of version 40: 2,953 bytes fit at level L, 1,273 at H.
const longL = "https://qr.bistro.fr/codes/" + "long-text-near-version-forty-".repeat(120).slice(0, 2900 - 27);
const longH = longL.slice(0, 1250);
const v40 = [];
for (const [dots, corners] of [["square", "square"], ["dots", "rounded"], ["diamond", "circle"]]) {
  const spec = { fg: "#000000", bg: "#ffffff", eye: "#000000", dots, corners, logoId: null, ecLevel: "L" };
  for (const modulePx of [4, 8]) {
    addCase(`v40/${dots}/${corners}/no logo`, `L ${longL.length} chars @${modulePx}px`, longL, withLogo(spec, library), { modulePx, strict: false });
    v40.push(cases.at(-1));
  }
  addCase(`v40/${dots}/${corners}/logo`, `H ${longH.length} chars @8px`, longH, withLogo({ ...spec, logoId: "logo0000000a" }, library), { modulePx: 8, strict: false });
  v40.push(cases.at(-1));
}

// Identical drawings (a logo forces level H) are rasterised and decoded once.
const byDigest = new Map();
for (const c of cases) {
  const key = createHash("sha1").update(c.svg).update(String(c.px)).digest("hex");
  if (!byDigest.has(key)) byDigest.set(key, c);
  c.key = key;
}
const unique = [...byDigest.values()];
const width = Math.max(2, cpus().length);

await pool(unique, width, async (c) => {
  const svgPath = join(dir, `${c.id}.svg`);
  const pngPath = join(dir, `${c.id}.png`);
  writeFileSync(svgPath, c.svg);
  if (c.natural) await new Promise((ok, fail) => import("node:child_process").then(({ execFile }) =>
    execFile("rsvg-convert", ["-o", pngPath, svgPath], (e) => (e ? fail(e) : ok()))));
  else await rsvgToPng(svgPath, pngPath, c.px);
  const image = decodePng(readFileSync(pngPath));
  c.pixels = image.width + "x" + image.height;
  c.pgm = join(dir, `${c.id}.pgm`);
  writeFileSync(c.pgm, toPgmOnWhite(image));
});
const zx = await zxingDecode(unique.map((c) => c.pgm));
const zb = await pool(unique, width, (c) => zbarDecode(c.pgm));
unique.forEach((c, i) => {
  c.zxing = zx[i];
  c.zbar = zb[i];
});
for (const c of cases) {
  const u = byDigest.get(c.key);
  c.zxingOk = u.zxing.length === 1 && u.zxing[0] === c.text;
  c.zbarOk = u.zbar === c.text;
  c.zxingSaw = u.zxing;
  c.zbarSaw = u.zbar;
  c.pixels = u.pixels;
}

// Report, by style.
const groups = new Map();
for (const c of cases) {
  if (!groups.has(c.group)) groups.set(c.group, []);
  groups.get(c.group).push(c);
}
const pad = (s, n) => String(s).padEnd(n);
console.log(`QR decoding: ${cases.length} renderings (${unique.length} distinct images), addresses of ${texts.map((t) => t.length).join(", ")} characters`);
console.log(pad("style", 44) + pad("ZXing", 10) + "zbar");
for (const [group, list] of groups) {
  const zxOk = list.filter((c) => c.zxingOk).length;
  const zbOk = list.filter((c) => c.zbarOk).length;
  console.log(pad(group, 44) + pad(`${zxOk}/${list.length}`, 10) + `${zbOk}/${list.length}`);
}

const describe = (saw) => (saw === null ? "nothing" : Array.isArray(saw) ? (saw.length ? saw.map((t) => `${t.length} chars`).join(" + ") : "nothing") : `${saw.length} chars, different text`);
const zbarMisses = cases.filter((c) => !c.zbarOk && !c.group.startsWith("v40"));
if (zbarMisses.length) {
  console.log("\nzbar cannot read (ZXing reads them; the drawing is kept as it is):");
  for (const c of zbarMisses) console.log(`  ${c.group} ${c.name}: zbar saw ${describe(c.zbarSaw)}`);
}
console.log("\nNear version 40:");
for (const c of v40)
  console.log(`  ${pad(c.group + " " + c.name, 56)} ${pad(c.pixels, 10)} ZXing ${c.zxingOk ? "reads it" : "saw " + describe(c.zxingSaw)}; zbar ${c.zbarOk ? "reads it" : "saw " + describe(c.zbarSaw)}`);

const failures = cases.filter((c) => c.strict && !c.zxingOk);
const v40Plain = v40.filter((c) => c.group === "v40/square/square/no logo" && !c.zxingOk);
if (keep) console.log("\nimages kept in " + dir);
else rmSync(dir, { recursive: true, force: true });
console.log(`\n${((performance.now() - started) / 1000).toFixed(1)} s`);
if (failures.length || v40Plain.length) {
  console.log("\nZXing mismatches:");
  for (const c of [...failures, ...v40Plain]) console.log(`  ${c.group} ${c.name}: saw ${describe(c.zxingSaw)}`);
}
const strict = cases.filter((c) => c.strict).length + v40.filter((c) => c.group === "v40/square/square/no logo").length;
const bad = failures.length + v40Plain.length;
console.log(`qr-decode: ${strict - bad} passed, ${bad} failed`);
process.exit(bad ? 1 : 0);
