// How a QR code looks: the records kept in a site's style library, the
// choices the studio offers, and the lookups, hashes and readability check
// built on them. The stored records themselves are the account API's.

import type { QrStyleSpec, StyleLibrary, StyleTemplate } from "../foundation/account/records";

export type { QrStyleSpec, StyleLibrary, StyleTemplate };
export type ModuleShape = "square" | "rounded" | "dots" | "diamond";
export type CornerShape = "square" | "rounded" | "circle";
export type EcLevel = "L" | "M" | "Q" | "H";
export type ReadabilityIssue = "inverted" | "lowContrast" | "transparent";

export const moduleShapes: readonly ModuleShape[] = ["square", "rounded", "dots", "diamond"];
export const cornerShapes: readonly CornerShape[] = ["square", "rounded", "circle"];

/** A spec with the logo's data address in place of its id: what the renderer draws. */
export interface RenderStyle {
  fg: string;
  bg: string;
  eye: string;
  dots: ModuleShape;
  corners: CornerShape;
  ecLevel: EcLevel;
  logo: string | null;
}

export interface StyleChoice {
  templateId: string;
  spec: QrStyleSpec;
  saveAs: string | null;
}

export const customTemplateId = "custom";

export interface ColorPreset {
  fg: string;
  eye: string;
}

export const colorPresets: readonly ColorPreset[] = [
  { fg: "#000000", eye: "#000000" },
  { fg: "#1d2939", eye: "#1d4ed8" },
  { fg: "#0b3b2e", eye: "#067647" },
  { fg: "#3e1c96", eye: "#6941c6" },
  { fg: "#7a271a", eye: "#b42318" },
  { fg: "#1e3a5f", eye: "#1e3a5f" },
];

/** 8 base-36 digits; not cryptographic, uniqueness in the library is not checked. */
export function newTemplateId(random: () => number = Math.random): string {
  const text = random().toString(36);
  const point = text.indexOf(".");
  const digits = point < 0 ? "" : text.slice(point + 1, point + 9);
  return digits.padEnd(8, "0");
}

export function findTemplate(library: StyleLibrary, templateId: string): StyleTemplate {
  const { templates } = library;
  return (
    templates.find((t) => t.id === templateId) ??
    templates.find((t) => t.id === library.defaultTemplateId) ??
    templates[0]
  );
}

export function withLogo(spec: QrStyleSpec, library: StyleLibrary): RenderStyle {
  const { logoId, ...rest } = spec;
  let logo: string | null = null;
  if (typeof logoId === "string" && logoId !== "") {
    const entry = library.logos?.[logoId];
    if (typeof entry === "string" && entry !== "") logo = entry;
  }
  return { ...rest, logo };
}

/** A logo needs the highest level to survive the modules it hides. */
export function effectiveEcLevel(style: RenderStyle): EcLevel {
  return style.logo !== null ? "H" : style.ecLevel;
}

export function sameStyle(a: QrStyleSpec, b: QrStyleSpec): boolean {
  return (
    a.fg === b.fg &&
    a.bg === b.bg &&
    a.eye === b.eye &&
    a.dots === b.dots &&
    a.corners === b.corners &&
    a.logoId === b.logoId &&
    a.ecLevel === b.ecLevel
  );
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  const bytes = new Uint8Array(digest);
  let hex = "";
  for (const b of bytes) hex += b.toString(16).padStart(2, "0");
  return hex;
}

export function isDefaultLook(style: QrStyleSpec | RenderStyle): boolean {
  return (
    style.fg === "#000000" &&
    style.bg === "#ffffff" &&
    style.eye === "#000000" &&
    style.dots === "square" &&
    style.corners === "square"
  );
}

/** The text that styleHash digests; kept apart so its exact form can be checked. */
export function styleHashInput(style: RenderStyle): string {
  const ec = effectiveEcLevel(style);
  const logo = style.logo ?? "";
  if (isDefaultLook(style)) return ec + "|" + logo;
  // JSON.stringify escapes exactly the quotation mark, the backslash and
  // control characters, and leaves "/" and non-ASCII text alone.
  return JSON.stringify([style.fg, style.bg, style.eye, style.dots, style.corners, ec, logo]);
}

export async function styleHash(style: RenderStyle): Promise<string> {
  return (await sha256Hex(styleHashInput(style))).slice(0, 8);
}

export async function logoIdOf(dataUrl: string): Promise<string> {
  return (await sha256Hex(dataUrl)).slice(0, 12);
}

const hexColour = /^#[0-9a-fA-F]{6}$/;

/** Relative luminance 0..1, or null for a text that is not #rrggbb. */
export function relativeLuminance(colour: string): number | null {
  if (!hexColour.test(colour)) return null;
  const channel = (from: number): number => {
    const c = parseInt(colour.slice(from, from + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

/** Contrast ratio 1..21, or null when either colour is not #rrggbb. */
export function contrastRatio(a: string, b: string): number | null {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  if (la === null || lb === null) return null;
  const hi = Math.max(la, lb);
  const lo = Math.min(la, lb);
  return (hi + 0.05) / (lo + 0.05);
}

export function readabilityIssue(spec: Pick<QrStyleSpec, "fg" | "bg" | "eye">): ReadabilityIssue | null {
  const background = spec.bg === "transparent" ? "#ffffff" : spec.bg;
  const bgLum = relativeLuminance(background);
  for (const colour of [spec.fg, spec.eye]) {
    const lum = relativeLuminance(colour);
    if (lum === null || bgLum === null) continue;
    if (lum > bgLum) return "inverted";
    const ratio = contrastRatio(colour, background);
    if (ratio !== null && ratio < 4) return "lowContrast";
  }
  return spec.bg === "transparent" ? "transparent" : null;
}
