// Small text helpers shared by the dashboard's pages.

/** Up to two capital letters for an avatar, from the names or else the e-mail address. */
export function initials(first?: string | null, last?: string | null, email?: string | null): string {
  const f = (first ?? "").trim();
  const l = (last ?? "").trim();
  let out: string;
  if (f || l) {
    // whole code points, so a name starting with an astral character is not split
    out = (Array.from(f)[0] ?? "") + (Array.from(l)[0] ?? "");
  } else {
    const local = (email ?? "").split("@")[0];
    const words = local.replace(/[^A-Za-z0-9]+/g, " ").trim().split(" ").filter(Boolean);
    const a = words[0] ?? "";
    out = words.length > 1 ? a.charAt(0) + words[1].charAt(0) : a.slice(0, 2);
  }
  out = out.toUpperCase();
  return out || "?";
}

// one for the page's life: made per call, the engine's segmenters piled up
let graphemes: Intl.Segmenter | null = null;

/** The first character as a reader sees it (an emoji with its modifiers, a flag), upper-cased; "" for "". */
export function firstCharacter(text: string): string {
  let first: string;
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    graphemes ??= new Intl.Segmenter(undefined, { granularity: "grapheme" });
    first = graphemes.segment(text)[Symbol.iterator]().next().value?.segment ?? "";
  } else {
    first = Array.from(text)[0] ?? "";
  }
  return first.toUpperCase();
}

const REGIONAL_A = 0x1f1e6;

/** The flag of a two-letter upper-case country code, else the globe. */
export function flagEmoji(countryCode?: string | null): string {
  if (typeof countryCode !== "string" || !/^[A-Z]{2}$/.test(countryCode)) return "\u{1F310}";
  return String.fromCodePoint(
    REGIONAL_A + countryCode.charCodeAt(0) - 65,
    REGIONAL_A + countryCode.charCodeAt(1) - 65,
  );
}

/** A shorter form of an address, for display only. */
export function displayUrl(url: string): string {
  let s = url;
  if (s.startsWith("https://")) s = s.slice(8);
  else if (s.startsWith("http://")) s = s.slice(7);
  if (s.startsWith("www.")) s = s.slice(4);
  if (s.endsWith("/")) s = s.slice(0, -1);
  return s;
}
