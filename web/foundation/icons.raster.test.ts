// The globe of the "sites" icon, rasterised by librsvg and compared pixel by
// pixel with its geometry: a disc of radius 10 with a lens-shaped central
// meridian and two latitude lines cut out.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript helpers of the decoder runs
import { decodePng } from "../../tests/qr-decode/png.mjs";
import { iconPaths } from "./icons";

const dir = mkdtempSync(join(tmpdir(), "icon-raster-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const PX = 240; // 10 pixels per grid unit

function rasterise(d: string): (x: number, y: number) => number {
  const svg = join(dir, "icon.svg");
  const png = join(dir, "icon.png");
  writeFileSync(svg, `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="${PX}" height="${PX}"><path d="${d}" fill="#000"/></svg>`);
  execFileSync("rsvg-convert", ["-w", String(PX), "-h", String(PX), "-o", png, svg]);
  const { width, rgba } = decodePng(readFileSync(png));
  return (x, y) => rgba[(y * width + x) * 4 + 3];
}

describe("sites icon rendered", () => {
  it("matches the globe everywhere away from its edges", () => {
    const alpha = rasterise(iconPaths.sites);
    const wrong: string[] = [];
    for (let py = 0; py < PX; py++) {
      for (let px = 0; px < PX; px++) {
        const x = (px + 0.5) / 10;
        const y = (py + 0.5) / 10;
        const dy = y - 12;
        const ax = Math.abs(x - 12);
        const disc = 10 - Math.hypot(x - 12, dy);
        const insideInner = 26 - Math.hypot(ax + 24, dy); // > 0 inside the narrow lens
        const insideOuter = 14.5 - Math.hypot(ax + 10.5, dy); // > 0 inside the wide lens
        const latitude = Math.min(Math.abs(y - 8), Math.abs(y - 16)) - 0.8; // > 0 off the lines
        // Ink: in the disc, off the latitude lines, and in the narrow lens or outside the wide one.
        const meridian = Math.max(insideInner, -insideOuter);
        const margin = Math.min(Math.abs(disc), Math.abs(latitude), Math.abs(insideInner), Math.abs(insideOuter));
        if (margin < 0.25) continue; // anti-aliased edge pixels
        const ink = disc > 0 && latitude > 0 && meridian > 0;
        const a = alpha(px, py);
        if (ink ? a < 200 : a > 55) wrong.push(`(${x.toFixed(2)}, ${y.toFixed(2)}) ${ink ? "empty" : "inked"}`);
      }
    }
    expect(wrong.slice(0, 10)).toEqual([]);
  });
});
