// Turns a text and a RenderStyle into one standalone SVG document. The output
// depends only on the symbol, the style and the size, so it is built as one
// string in a single pass over the symbol, with no object per module.

import QRCode from "qrcode";
import { effectiveEcLevel, type EcLevel, type RenderStyle } from "./styleModel";

export const quietZoneModules = 4;
export const exportSize = 2048;
export const logoFraction = 0.22;
export const uploadSize = 1024;

export interface LogoGeometry {
  logo: number;
  radius: number;
  tile: number;
  tileXY: number;
  logoXY: number;
}

/** Three decimals, halves up, shortest round-trip text, never an exponent or "-0". */
export function roundCoord(value: number): string {
  const rounded = Math.round(value * 1000) / 1000;
  if (rounded === 0) return "0";
  const text = String(rounded);
  if (!text.includes("e")) return text;
  // Only reached for magnitudes no drawing produces; keep plain notation anyway.
  return rounded.toFixed(3).replace(/\.?0+$/, "");
}

export function roundedRectPath(x: number, y: number, w: number, h: number, r: number): string {
  if (r <= 0) {
    return "M" + roundCoord(x) + " " + roundCoord(y) + "h" + roundCoord(w) + "v" + roundCoord(h) + "h" + roundCoord(-w) + "z";
  }
  const rs = roundCoord(r);
  const head = "a" + rs + " " + rs + " 0 0 1 ";
  const pr = rs;
  const nr = roundCoord(-r);
  const innerW = w - 2 * r;
  const innerH = h - 2 * r;
  return (
    "M" + roundCoord(x + r) + " " + roundCoord(y) +
    "h" + roundCoord(innerW) + head + pr + " " + pr +
    "v" + roundCoord(innerH) + head + nr + " " + pr +
    "h" + roundCoord(-innerW) + head + nr + " " + nr +
    "v" + roundCoord(-innerH) + head + pr + " " + nr +
    "z"
  );
}

export function circlePath(cx: number, cy: number, r: number): string {
  const rs = roundCoord(r);
  return (
    "M" + roundCoord(cx - r) + " " + roundCoord(cy) +
    "a" + rs + " " + rs + " 0 1 0 " + roundCoord(2 * r) + " 0" +
    "a" + rs + " " + rs + " 0 1 0 " + roundCoord(-2 * r) + " 0z"
  );
}

export function modulePath(shape: string, x: number, y: number): string {
  switch (shape) {
    case "rounded":
      return roundedRectPath(x + 0.04, y + 0.04, 0.92, 0.92, 0.3);
    case "dots":
      return circlePath(x + 0.5, y + 0.5, 0.43);
    case "diamond":
      return "M" + roundCoord(x + 0.5) + " " + roundCoord(y - 0.1) + "l.6 .6l-.6 .6l-.6 -.6z";
    default:
      // "square", and any shape the studio never offers.
      return "M" + x + " " + y + "h1v1h-1z";
  }
}

export function finderPaths(shape: string, x: number, y: number): { ring: string; centre: string } {
  switch (shape) {
    case "circle":
      return {
        ring: circlePath(x + 3.5, y + 3.5, 3.5) + circlePath(x + 3.5, y + 3.5, 2.5),
        centre: circlePath(x + 3.5, y + 3.5, 1.5),
      };
    case "rounded":
      return {
        ring: roundedRectPath(x, y, 7, 7, 2) + roundedRectPath(x + 1, y + 1, 5, 5, 1.3),
        centre: roundedRectPath(x + 2, y + 2, 3, 3, 0.9),
      };
    default:
      return {
        ring: roundedRectPath(x, y, 7, 7, 0) + roundedRectPath(x + 1, y + 1, 5, 5, 0),
        centre: roundedRectPath(x + 2, y + 2, 3, 3, 0),
      };
  }
}

export function logoGeometry(side: number): LogoGeometry {
  const logo = (side - 8) * logoFraction;
  const radius = Math.max(0.5, logo * 0.1);
  const tile = logo + 2 * radius;
  return { logo, radius, tile, tileXY: (side - tile) / 2, logoXY: (side - logo) / 2 };
}

const levels: ReadonlySet<string> = new Set(["L", "M", "Q", "H"]);

/** Stored data may carry any text as its level; anything unknown is encoded at M. */
function encoderLevel(level: string): EcLevel {
  const upper = typeof level === "string" ? level.toUpperCase() : "";
  return (levels.has(upper) ? upper : "M") as EcLevel;
}

function escapeAttr(value: string): string {
  return value.replace(/[&<"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : "&quot;"));
}

/** Renders at once; throws the encoder's error for an empty or too long text. */
export function buildQrSvg(text: string, style: RenderStyle, size?: number): string {
  const symbol = QRCode.create(text, { errorCorrectionLevel: encoderLevel(effectiveEcLevel(style)) });
  const { size: n, data, reservedBit } = symbol.modules;
  const side = n + 2 * quietZoneModules;
  const geo = style.logo !== null ? logoGeometry(side) : null;
  const tileLo = geo ? geo.tileXY : 0;
  const tileHi = geo ? geo.tileXY + geo.tile : 0;
  const shape = style.dots;
  const finderEnd = n - 7;

  let modules = "";
  for (let r = 0; r < n; r++) {
    const y = r + quietZoneModules;
    const rowInFinderBand = r < 7 || r >= finderEnd;
    const yc = y + 0.5;
    const rowUnderTile = geo !== null && tileLo < yc && yc < tileHi;
    const base = r * n;
    for (let c = 0; c < n; c++) {
      const i = base + c;
      if (!data[i]) continue;
      // The finder pass draws these three squares in their own shape.
      if (rowInFinderBand && ((r < 7 && (c < 7 || c >= finderEnd)) || (r >= finderEnd && c < 7))) continue;
      const x = c + quietZoneModules;
      if (rowUnderTile) {
        const xc = x + 0.5;
        if (tileLo < xc && xc < tileHi) continue;
      }
      modules += reservedBit[i] ? "M" + x + " " + y + "h1v1h-1z" : modulePath(shape, x, y);
    }
  }

  let rings = "";
  let centres = "";
  for (const [row, col] of [[0, 0], [0, finderEnd], [finderEnd, 0]]) {
    const f = finderPaths(style.corners, col + quietZoneModules, row + quietZoneModules);
    rings += f.ring;
    centres += f.centre;
  }

  const bg = style.bg;
  const opaque = bg !== "transparent";
  const fg = escapeAttr(style.fg);
  const eye = escapeAttr(style.eye);
  let svg = '<svg xmlns="http://www.w3.org/2000/svg"';
  if (geo) svg += ' xmlns:xlink="http://www.w3.org/1999/xlink"';
  svg += ' viewBox="0 0 ' + side + " " + side + '"';
  if (size) svg += ' width="' + size + '" height="' + size + '"';
  if (style.dots === "square" && style.corners === "square") svg += ' shape-rendering="crispEdges"';
  svg += ">";
  if (opaque) svg += '<rect width="' + side + '" height="' + side + '" fill="' + escapeAttr(bg) + '"/>';
  svg += '<path fill="' + fg + '" d="' + modules + '"/>';
  svg += '<path fill="' + eye + '" fill-rule="evenodd" d="' + rings + '"/>';
  svg += '<path fill="' + eye + '" d="' + centres + '"/>';
  if (geo && style.logo !== null) {
    if (opaque) {
      const t = roundCoord(geo.tileXY);
      const s = roundCoord(geo.tile);
      svg += '<rect x="' + t + '" y="' + t + '" width="' + s + '" height="' + s + '" rx="' + roundCoord(geo.radius) + '" fill="' + escapeAttr(bg) + '"/>';
    }
    const l = roundCoord(geo.logoXY);
    const s = roundCoord(geo.logo);
    const href = escapeAttr(style.logo);
    svg += '<image x="' + l + '" y="' + l + '" width="' + s + '" height="' + s + '" preserveAspectRatio="xMidYMid meet" href="' + href + '" xlink:href="' + href + '"/>';
  }
  return svg + "</svg>";
}

/** The form every caller uses: any failure arrives as a rejected Error, never as a throw. */
export async function renderQrSvg(text: string, style: RenderStyle, size?: number): Promise<string> {
  try {
    return buildQrSvg(text, style, size);
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}

export function renderUploadSvg(text: string, style: RenderStyle): Promise<string> {
  return renderQrSvg(text, style, uploadSize);
}
