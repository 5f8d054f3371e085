// The editor's pure rules: names proposed from an address, what the slug field
// keeps, which copied link is worth offering, and where a failure is shown.

import { ApiError } from "../../foundation/account/client";
import { isWebUrl, normalizeUrl, slugify } from "../../qr-design/addresses";

export type EditorField = "name" | "slug" | "dest" | "form";

export interface EditorError {
  field: EditorField;
  text: string;
}

/** A code name proposed from a destination address, or "" when none can be made. */
export function nameFromUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(normalizeUrl(text.trim()));
  } catch {
    return "";
  }
  const segments = url.pathname.split("/").filter((s) => s !== "");
  let base: string;
  if (segments.length > 0) {
    try {
      base = decodeURIComponent(segments[segments.length - 1]);
    } catch {
      return "";
    }
    base = base.replace(/\.[A-Za-z0-9]+$/, "");
  } else {
    base = url.hostname.replace(/^www\./, "").split(".")[0];
  }
  base = base.replace(/[-_+]+/g, " ").trim();
  if (base === "") return "";
  const first = String.fromCodePoint(base.codePointAt(0) as number);
  return first.toUpperCase() + base.slice(first.length);
}

/** What the slug field keeps of a typed text: lower case, anything else a dash, one for one. */
export function typedSlug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9-]/gu, "-");
}

export function effectiveSlug(name: string, slug: string, slugTouched: boolean): string {
  return slugTouched ? slug : slugify(name);
}

export const clipboardMaxLength = 2000;

/** The copied text as a destination to offer, or null when it is not worth offering. */
export function clipboardSuggestion(text: string | null | undefined, siteDomain: string | null | undefined): string | null {
  if (typeof text !== "string") return null;
  const candidate = text.trim();
  if (!/^https?:\/\/\S+$/i.test(candidate)) return null;
  if (candidate.length >= clipboardMaxLength) return null;
  if (!isWebUrl(candidate)) return null;
  if (siteDomain && candidate.includes(siteDomain)) return null;
  return candidate;
}

/** The field under which a failed save is shown, chosen by the service's error code. */
export function errorFieldOf(error: unknown): EditorField {
  const code = error instanceof ApiError ? error.code : "";
  if (code.includes("slug")) return "slug";
  if (code.includes("destination")) return "dest";
  if (code.includes("name")) return "name";
  return "form";
}

/** Keys shown before "to save" / "to create": Cmd on a Mac, else Ctrl. */
export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && (navigator.platform ?? "").startsWith("Mac");
}
