// Every look the studio offers must stay readable by a real scanner: each
// palette with each module and corner shape, transparent backgrounds printed
// on white, and a library logo (which forces level H).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { afterAll, describe, expect, test } from "vitest";
import { buildQrSvg } from "../renderer";
import { colorPresets, cornerShapes, moduleShapes, withLogo, type QrStyleSpec, type StyleLibrary } from "../styleModel";

const target = "https://qr.example-shop.com/menus/spring-menu-2026";
const dir = mkdtempSync(join(tmpdir(), "pel-studio-scan-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function crc32(bytes: Uint8Array): number {
  let crc = ~0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type: string, data: Uint8Array): Buffer {
  const body = Buffer.concat([Buffer.from(type, "ascii"), Buffer.from(data)]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

/** A 256 × 256 RGBA logo as importLogo keeps it: a coloured disc on transparency. */
function logoDataUrl(): string {
  const side = 256;
  const raw = Buffer.alloc(side * (side * 4 + 1));
  for (let y = 0; y < side; y++) {
    const row = y * (side * 4 + 1);
    for (let x = 0; x < side; x++) {
      const inside = (x - 128) ** 2 + (y - 128) ** 2 < 120 ** 2;
      raw.set(inside ? [229, 72, 77, 255] : [0, 0, 0, 0], row + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", new Uint8Array()),
  ]);
  return "data:image/png;base64," + png.toString("base64");
}

const lib: StyleLibrary = { templates: [], defaultTemplateId: "", customStyles: {}, logos: { logo00000001: logoDataUrl() } };

function scan(spec: QrStyleSpec, name: string): string {
  const svgPath = join(dir, name + ".svg");
  const pngPath = join(dir, name + ".png");
  writeFileSync(svgPath, buildQrSvg(target, withLogo(spec, lib)));
  // a transparent code is meant to be printed on a light, plain background
  execFileSync("rsvg-convert", ["-w", "600", "-h", "600", "-b", "#ffffff", "-o", pngPath, svgPath], { stdio: "ignore" });
  try {
    return execFileSync("zbarimg", ["-q", "--nodbus", "--raw", pngPath], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "(not decoded)";
  }
}

const base: Omit<QrStyleSpec, "fg" | "eye" | "dots" | "corners"> = { bg: "#ffffff", logoId: null, ecLevel: "Q" };

describe("every offered look scans", () => {
  // Colour and shape act apart: every shape pair in one palette, every palette
  // with shapes taken in turn.
  const looks: [string, QrStyleSpec][] = [];
  for (const dots of moduleShapes) {
    for (const corners of cornerShapes) {
      looks.push([`palette 2 ${dots}/${corners}`, { ...base, fg: colorPresets[1].fg, eye: colorPresets[1].eye, dots, corners }]);
    }
  }
  colorPresets.forEach((p, i) => {
    const dots = moduleShapes[i % moduleShapes.length];
    const corners = cornerShapes[i % cornerShapes.length];
    looks.push([`palette ${i + 1} ${dots}/${corners}`, { ...base, fg: p.fg, eye: p.eye, dots, corners }]);
  });
  for (const dots of moduleShapes) {
    looks.push([`transparent ${dots}`, { ...base, bg: "transparent", fg: "#1d2939", eye: "#1d4ed8", dots, corners: "rounded" }]);
    looks.push([`logo ${dots}`, { ...base, fg: "#3e1c96", eye: "#6941c6", dots, corners: "circle", logoId: "logo00000001", ecLevel: "H" }]);
  }

  test.each(looks)("%s", (name, spec) => {
    expect(scan(spec, name.replace(/[^a-z0-9]+/gi, "-"))).toBe(target);
  });
});
