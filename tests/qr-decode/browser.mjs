// Runs the canvas-dependent QR functions (rasterizeSvg, the PNG download,
// the drag payload, importLogo) in a real WebKitGTK engine: MiniBrowser
// driven by WebKitWebDriver, with the page served from loopback. The PNGs the
// engine makes are decoded here and read back with ZXing.
//
//   node tests/qr-decode/browser.mjs        (starts its own private desktop when no display is set)

import { spawn, execFileSync } from "node:child_process";
import { createServer as createHttpServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

if (!process.env.DISPLAY) {
  try {
    execFileSync(join(repo, "tools/with-desktop"), [process.execPath, fileURLToPath(import.meta.url)], { stdio: "inherit" });
    process.exit(0);
  } catch (e) {
    process.exit(e.status ?? 1);
  }
}

const { build } = await import("vite");
const { remote } = await import("webdriverio");
const { decodePng, toPgmOnWhite } = await import("./png.mjs");
const { zxingDecode } = await import("./decoders.mjs");

const dir = mkdtempSync(join(tmpdir(), "qr-browser-"));
await build({
  configFile: false,
  root: here,
  logLevel: "error",
  build: {
    outDir: dir,
    emptyOutDir: false,
    minify: false,
    lib: { entry: join(here, "browser/entry.ts"), formats: ["iife"], name: "QrBrowserTests", fileName: () => "qr.js" },
  },
});
const bundle = readFileSync(join(dir, "qr.js"));

const http = createHttpServer((req, res) => {
  if (req.url === "/qr.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end(bundle);
  } else {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end('<!doctype html><meta charset="utf-8"><title>qr</title><script src="/qr.js"></script>');
  }
});
await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
const pagePort = http.address().port;

const freePort = () => new Promise((ok) => {
  const s = createNetServer();
  s.listen(0, "127.0.0.1", () => {
    const { port } = s.address();
    s.close(() => ok(port));
  });
});
const driverPort = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], { stdio: ["ignore", "ignore", "inherit"] });
await new Promise((ok) => setTimeout(ok, 500));

let passed = 0;
let failed = 0;
function check(name, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${!ok && detail ? ": " + detail : ""}`);
}

const target = "https://scan.maison-example.com/codes/menu-du-jour-ete-creme-brulee-terrasse";
const shortTarget = "https://qr.bistro.fr/c/menu";
let browser;
let results;
try {
  browser = await remote({
    hostname: "127.0.0.1",
    port: driverPort,
    path: "/",
    logLevel: "error",
    capabilities: { browserName: "MiniBrowser", "wdio:enforceWebDriverClassic": true, "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] } },
  });
  await browser.url(`http://127.0.0.1:${pagePort}/`);
  results = await browser.executeAsync((t, s, done) => {
    window.qrBrowserTests(t, s).then(done, (e) => done({ error: String(e && e.stack ? e.stack : e) }));
  }, target, shortTarget);
} finally {
  if (browser) await browser.deleteSession().catch(() => undefined);
  driver.kill();
  http.close();
}

if (results.error) {
  check("browser run", false, results.error);
} else {
  const png = (b64) => decodePng(Buffer.from(b64, "base64"));
  const dataUrlPng = (url) => png(url.slice("data:image/png;base64,".length));
  const alpha = (img, x, y) => img.rgba[(y * img.width + x) * 4 + 3];
  const rgb = (img, x, y) => [...img.rgba.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 3)];

  const wide = dataUrlPng(results.wideLogo);
  check("wide logo is a 256 x 256 PNG data address", results.wideLogo.startsWith("data:image/png;base64,") && wide.width === 256 && wide.height === 256);
  check("512 x 128 picture drawn 256 x 64, centred 96 px from the top",
    alpha(wide, 128, 94) === 0 && alpha(wide, 128, 97) === 255 && alpha(wide, 128, 158) === 255 && alpha(wide, 128, 161) === 0 && alpha(wide, 1, 128) === 255 && alpha(wide, 254, 128) === 255,
    `alpha at rows 94/97/158/161: ${[94, 97, 158, 161].map((y) => alpha(wide, 128, y))}`);
  check("the picture itself is kept (white centre, red edge)", rgb(wide, 128, 128).every((v) => v > 240) && rgb(wide, 10, 128)[0] > 150);
  const tall = dataUrlPng(results.svgLogo);
  check("an SVG logo of 100 x 200 is drawn 128 x 256 in the middle",
    alpha(tall, 62, 128) === 0 && alpha(tall, 66, 128) === 255 && alpha(tall, 189, 128) === 255 && alpha(tall, 194, 128) === 0 && rgb(tall, 128, 128)[1] > 100);
  check("a GIF is refused with logo_format", results.gifRefused === "logo_format", results.gifRefused);
  check("a 2,097,153-byte PNG is refused with logo_too_large", results.bigRefused === "logo_too_large", results.bigRefused);
  check("bytes that do not decode are refused with logo_format", results.brokenRefused === "logo_format", results.brokenRefused);
  check("a file of exactly 2,097,152 bytes is not refused for its size", results.atLimit !== "logo_too_large", results.atLimit);

  const pgms = [];
  const expectText = [];
  const addDecode = (name, img, text) => {
    const p = join(dir, `${pgms.length}.pgm`);
    writeFileSync(p, toPgmOnWhite(img));
    pgms.push(p);
    expectText.push([name, text]);
  };

  check("two PNG downloads saved", results.saved.length === 2, JSON.stringify(results.saved.map((s) => s.name)));
  const [logoPng, clearPng] = results.saved;
  check("file names and type", logoPng?.name === "qr-spring-menu.png" && clearPng?.name === "qr-clear.png" && logoPng?.type === "image/png");
  if (logoPng?.bytes && clearPng?.bytes) {
    const a = png(logoPng.bytes);
    const b = png(clearPng.bytes);
    check("saved PNGs are 2048 x 2048", a.width === 2048 && a.height === 2048 && b.width === 2048 && b.height === 2048);
    check("a white background stays opaque", alpha(a, 2, 2) === 255);
    const red = (img) => {
      for (let x = 824; x < 1224; x++) {
        const [r, g, bl] = rgb(img, x, 1024);
        if (r > 150 && g < 80 && bl < 80 && alpha(img, x, 1024) === 255) return true;
      }
      return false;
    };
    check("the embedded logo is drawn into both PNGs", red(a) && red(b));
    check("a transparent background stays transparent", alpha(b, 2, 2) === 0 && alpha(b, 2047, 2047) === 0);
    addDecode("saved PNG with a logo", a, target);
    addDecode("saved PNG, transparent background, on white", b, target);
  }
  check("a failed rendering rejects and saves nothing", typeof results.downloadFailure === "string" && results.saved.length === 2);

  check("drag SVG is 2048 px and wrapped in its group",
    /^<svg [^>]*width="2048" height="2048"[^>]*><g id="pel\.site42\.code7"><rect /.test(results.dragSvg) && results.dragSvg.endsWith("/></g></svg>"));
  const preview = results.dragPreview ? png(results.dragPreview) : null;
  check("drag preview is 128 x 128", preview?.width === 128 && preview?.height === 128);
  if (preview) addDecode("128 px drag preview of a short address", preview, shortTarget);
  check("a doubtful group id leaves the drag SVG unwrapped", !results.dragLongSvgStart.includes("<g id="));
  const longPreview = results.dragLongPreview ? png(results.dragLongPreview) : null;
  check("drag preview of a larger symbol is still 128 x 128", longPreview?.width === 128 && longPreview?.height === 128);

  const plain = png(results.plainPng);
  check("rasterizeSvg at 2048", plain.width === 2048);
  addDecode("rasterised diamond modules", plain, target);
  check("an SVG the engine cannot load fails with image", results.brokenSvg === "image", results.brokenSvg);

  const read = await zxingDecode(pgms);
  read.forEach((texts, i) => {
    const [name, text] = expectText[i];
    check(`ZXing reads the ${name}`, texts.length === 1 && texts[0] === text, JSON.stringify(texts));
  });
}

rmSync(dir, { recursive: true, force: true });
console.log(`qr-browser: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
