// Numbers, dates, times and country names in the interface's language, with
// the platform's own locale data.

import type { Dictionary, Lang } from "./dictionaries";

export type FormatterSet = {
  num(n: number): string;
  date(instant: string | number | Date): string;
  shortDate(instant: string | number | Date): string;
  dayLabel(day: string): string;
  when(instant: string | number | Date): string;
  country(code: string | null | undefined): string;
};

type FormatterTexts = Pick<Dictionary, "today" | "tomorrow" | "at" | "unknown">;

export function localeTag(lang: Lang | string): "fr-FR" | "en-US" {
  return lang === "fr" ? "fr-FR" : "en-US";
}

const DAY_MS = 86_400_000;

function toDate(v: string | number | Date): Date {
  return v instanceof Date ? v : new Date(v);
}

// Intl throws on an invalid date; a screen shows the platform's own text instead.
const invalidText = (d: Date): string | null => (Number.isNaN(d.getTime()) ? String(d) : null);

function localMidnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// One set per dictionary and language for the page's life: the engine's
// formatters, made anew on every render, piled up in the web process faster
// than they were collected.
const shared = new WeakMap<FormatterTexts, Map<Lang, FormatterSet>>();

/** The screens' formatters: made once per dictionary and language. */
export function formattersFor(lang: Lang, t: FormatterTexts): FormatterSet {
  let byLang = shared.get(t);
  if (!byLang) shared.set(t, (byLang = new Map()));
  let set = byLang.get(lang);
  if (!set) byLang.set(lang, (set = makeFormatters(lang, t)));
  return set;
}

/** `now` is for tests; screens use the current time. */
export function makeFormatters(lang: Lang, t: FormatterTexts, now: () => Date = () => new Date()): FormatterSet {
  const tag = localeTag(lang);
  const shortFmt = new Intl.DateTimeFormat(tag, { day: "numeric", month: "short" });
  const shortDate = (instant: string | number | Date) => {
    const d = toDate(instant);
    return invalidText(d) ?? shortFmt.format(d);
  };
  const dateFmt = new Intl.DateTimeFormat(tag, { day: "numeric", month: "long", year: "numeric" });
  const numFmt = new Intl.NumberFormat(tag);
  const timeFmt = new Intl.DateTimeFormat(tag, { hour: "2-digit", minute: "2-digit" });
  let regionNames: Intl.DisplayNames | null = null;
  return {
    num: (n) => numFmt.format(n),
    date: (instant) => {
      const d = toDate(instant);
      return invalidText(d) ?? dateFmt.format(d);
    },
    shortDate,
    // noon UTC stays on the same calendar day in every zone within 12 hours of UTC
    dayLabel: (day) => shortDate(new Date(`${day}T12:00:00Z`)),
    when: (instant) => {
      const d = toDate(instant);
      const invalid = invalidText(d);
      if (invalid !== null) return invalid;
      const time = timeFmt.format(d);
      // rounding absorbs the hour gained or lost at a daylight-saving change
      const c = Math.round((localMidnight(d) - localMidnight(now())) / DAY_MS);
      const label = c === 0 ? t.today : c === 1 ? t.tomorrow : (lang === "fr" ? "le " : "on ") + shortDate(d);
      return t.at(label, time);
    },
    country: (code) => {
      if (!code) return t.unknown;
      try {
        regionNames ??= new Intl.DisplayNames([tag], { type: "region", fallback: "none" });
        return regionNames.of(code) ?? code;
      } catch {
        return code;
      }
    },
  };
}
