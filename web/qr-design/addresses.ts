// Slugs, the public address a code encodes, the destination clean-up and the
// campaign tracking parameters. Pure functions over the built-in URL parser.

export const slugMaxLength = 80;
export const slugPattern = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export function slugify(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, slugMaxLength)
    .replace(/-+$/, "");
}

export function publicAddress(domain: string, collectionSlug: string, slug: string): string {
  return "https://" + domain + "/" + collectionSlug + "/" + slug;
}

const schemeStart = /^[a-z][a-z0-9+.-]*:/i;

export function normalizeUrl(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "" || schemeStart.test(trimmed)) return trimmed;
  return "https://" + trimmed.replace(/^\/+/, "");
}

/** An http(s) address whose host has a dot: refuses localhost, [::1] and intranet names. */
export function isWebUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return (url.protocol === "http:" || url.protocol === "https:") && url.hostname.includes(".");
}

export interface UtmValues {
  source: string;
  medium: string;
  campaign: string;
}

export const utmKeys = ["utm_source", "utm_medium", "utm_campaign"] as const;
export const utmDefaults: UtmValues = { source: "qr-code", medium: "print", campaign: "" };

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** Sets the first parameter of a name in place and drops the later ones. */
function setFirst(params: URLSearchParams, name: string, value: string): void {
  const entries = [...params];
  if (!entries.some(([k]) => k === name)) {
    params.append(name, value);
    return;
  }
  let seen = false;
  const kept: [string, string][] = [];
  for (const [k, v] of entries) {
    if (k !== name) kept.push([k, v]);
    else if (!seen) {
      seen = true;
      kept.push([k, value]);
    }
  }
  for (const [k] of entries) params.delete(k);
  for (const [k, v] of kept) params.append(k, v);
}

export function applyUtm(address: string, values: UtmValues): string {
  const url = parse(address);
  if (!url) return address;
  const params = url.searchParams;
  const given = [values.source, values.medium, values.campaign];
  utmKeys.forEach((key, i) => {
    const value = (given[i] ?? "").trim();
    if (value !== "") setFirst(params, key, value);
    else params.delete(key);
  });
  // Every branch above rewrites the query; touch it even when nothing was
  // there so the whole address always comes out in the standard's form.
  url.search = params.toString();
  return url.href;
}

export function splitUtm(address: string): { address: string; utm: UtmValues | null } {
  const url = parse(address);
  if (!url || !url.searchParams.has("utm_source")) return { address, utm: null };
  const params = url.searchParams;
  const utm: UtmValues = {
    source: params.get("utm_source") ?? "",
    medium: params.get("utm_medium") ?? "",
    campaign: params.get("utm_campaign") ?? "",
  };
  for (const key of utmKeys) params.delete(key);
  url.search = params.toString();
  // Only an empty query's "?" goes; a "?" inside the fragment is the fragment's.
  const hash = url.hash;
  let head = url.href.slice(0, url.href.length - hash.length);
  if (head.endsWith("?")) head = head.slice(0, -1);
  return { address: head + hash, utm };
}
