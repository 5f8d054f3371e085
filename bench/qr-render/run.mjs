// Times buildQrSvg against qr-code-styling making an SVG of the same text
// with its nearest shapes ("dots" modules, "extra-rounded" finder rings,
// "rounded" finder centres), both in this Node engine and run. Prints
// figures only; the target is at most 0.5x the peer's time.
//
//   (cd bench/qr-render && npm ci && node run.mjs)

import { fileURLToPath } from "node:url";
import { join, resolve } from "node:path";
import { createServer } from "vite";
import { JSDOM } from "jsdom";
import QRCodeStylingModule from "qr-code-styling/lib/qr-code-styling.common.js";

const QRCodeStyling = QRCodeStylingModule.QRCodeStyling ?? QRCodeStylingModule.default ?? QRCodeStylingModule;
const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const vite = await createServer({
  configFile: false,
  root: join(repo, "web"),
  logLevel: "error",
  server: { middlewareMode: true, hmr: false, ws: false },
  appType: "custom",
  optimizeDeps: { noDiscovery: true, include: [] },
});
const { buildQrSvg } = await vite.ssrLoadModule("/qr-design/renderer.ts");
await vite.close();

const style = { fg: "#1d2939", bg: "#ffffff", eye: "#1d4ed8", dots: "dots", corners: "rounded", ecLevel: "M", logo: null };

function peerOptions(text) {
  return {
    jsdom: JSDOM,
    type: "svg",
    width: 1024,
    height: 1024,
    data: text,
    margin: 0,
    qrOptions: { typeNumber: 0, errorCorrectionLevel: "M" },
    dotsOptions: { color: "#1d2939", type: "dots" },
    cornersSquareOptions: { color: "#1d4ed8", type: "extra-rounded" },
    cornersDotOptions: { color: "#1d4ed8", type: "rounded" },
    backgroundOptions: { color: "#ffffff" },
  };
}

async function peerSvg(text) {
  const qr = new QRCodeStyling(peerOptions(text));
  const data = await qr.getRawData("svg");
  return { svg: data.toString(), modules: qr._qr?.getModuleCount?.() };
}

async function time(fn, minMs) {
  for (let i = 0; i < 3; i++) await fn();
  let runs = 0;
  const t0 = performance.now();
  let elapsed = 0;
  while (elapsed < minMs || runs < 5) {
    await fn();
    runs++;
    elapsed = performance.now() - t0;
  }
  return { perRun: elapsed / runs, runs };
}

// Byte-mode addresses that land on version 10 and version 40 at level M.
const cases = [
  ["version 10", "https://qr.example.com/codes/" + "spring-menu-".repeat(20).slice(0, 180)],
  ["version 40", "https://qr.example.com/codes/" + "long-address-".repeat(200).slice(0, 2300)],
];

console.log("QR SVG rendering, dots modules and rounded finders, level M, same Node engine");
console.log("case        ours (ms)  qr-code-styling (ms)  ratio  (target <= 0.5)");
for (const [name, text] of cases) {
  const ourSvg = buildQrSvg(text, style, 1024);
  const ourModules = Number(/viewBox="0 0 (\d+)/.exec(ourSvg)[1]) - 8;
  const peer = await peerSvg(text);
  const ours = await time(() => buildQrSvg(text, style, 1024), 1500);
  const theirs = await time(() => peerSvg(text), 3000);
  const ratio = ours.perRun / theirs.perRun;
  console.log(
    `${name.padEnd(11)} ${ours.perRun.toFixed(3).padStart(9)}  ${theirs.perRun.toFixed(3).padStart(20)}  ${ratio.toFixed(3).padStart(5)}` +
      `   (${ourModules} vs ${peer.modules} modules, ${ours.runs} / ${theirs.runs} runs, SVG ${ourSvg.length} vs ${peer.svg.length} chars)`,
  );
}
