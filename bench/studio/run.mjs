// What the studio's thumbnail cache saves: the cost of drawing one template
// thumbnail (render + data address) against what a keystroke in the studio
// costs each card once its look is cached (working out the key and finding
// it). Prints figures only.
//
//   node bench/studio/run.mjs

import { fileURLToPath } from "node:url";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { createServer } from "vite";

const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const vite = await createServer({
  configFile: false,
  root: join(repo, "web"),
  logLevel: "error",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  server: { middlewareMode: true, hmr: false, ws: false },
  appType: "custom",
  optimizeDeps: { noDiscovery: true, include: [] },
});
const { renderPreviewSvg, svgDataUrl } = await vite.ssrLoadModule("/qr-design/exports.ts");
const { thumbnailKey, thumbnailSample } = await vite.ssrLoadModule("/qr-design/studio/thumbnails.tsx");
await vite.close();

const logo = "data:image/png;base64," + Buffer.alloc(30_000, 7).toString("base64");
const lib = { templates: [], defaultTemplateId: "", customStyles: {}, logos: { logo00000001: logo } };
const looks = [
  { fg: "#000000", bg: "#ffffff", eye: "#000000", dots: "square", corners: "square", logoId: null, ecLevel: "M" },
  { fg: "#1d2939", bg: "#ffffff", eye: "#1d4ed8", dots: "rounded", corners: "circle", logoId: null, ecLevel: "Q" },
  { fg: "#3e1c96", bg: "transparent", eye: "#6941c6", dots: "dots", corners: "rounded", logoId: "logo00000001", ecLevel: "H" },
  { fg: "#7a271a", bg: "#ffffff", eye: "#b42318", dots: "diamond", corners: "square", logoId: null, ecLevel: "Q" },
];

async function timeIt(rounds, fn) {
  for (let i = 0; i < Math.min(50, rounds); i++) await fn(i);
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) await fn(i);
  return (performance.now() - t0) / rounds;
}

const render = await timeIt(200, (i) => renderPreviewSvg(thumbnailSample, looks[i % looks.length], lib).then(svgDataUrl));
const cache = new Map(looks.map((l) => [thumbnailKey(l, lib), "x"]));
const lookup = await timeIt(20000, (i) => cache.get(thumbnailKey(looks[i % looks.length], lib)));

const us = (ms) => (ms * 1000).toFixed(1) + " µs";
console.log(`thumbnail rendering (sample address, ${looks.length} looks, one with a 40 kB logo): ${us(render)} each`);
console.log(`cached thumbnail on a keystroke (key + lookup):                              ${us(lookup)} each`);
console.log(`ratio: a cached card costs ${(lookup / render).toFixed(4)}x a rendering`);
console.log(`a 12-card grid on every keystroke: ${us(lookup * 12)} cached, ${us(render * 12)} if drawn each time`);
