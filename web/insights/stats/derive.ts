// Lists derived from a site's statistics report for the page's cards.

import type { CodeMeta, SiteStatsReport } from "../../foundation/account/records";

export type Grouping = "campaign" | "source" | "medium" | "category";

export interface CodeRow {
  slug: string;
  total: number;
  last30: number;
  n: number;
  u: number;
  prev: number;
}

export interface CampaignGroup {
  key: string;
  codes: number;
  n: number;
  u: number;
  prev: number;
}

// The same order as localeCompare, without making a collator per comparison.
const collator = new Intl.Collator();

// Each report's names by slug (the first entry of a slug wins), made once per
// report: the page asks for one name per row and per choice.
const namesOfMeta = new WeakMap<readonly CodeMeta[], Map<string, string>>();

function nameOf(meta: readonly CodeMeta[] | null | undefined, slug: string): string | undefined {
  if (!meta) return undefined;
  let names = namesOfMeta.get(meta);
  if (!names) {
    names = new Map();
    for (const m of meta) if (!names.has(m.slug)) names.set(m.slug, m.name);
    namesOfMeta.set(meta, names);
  }
  return names.get(slug);
}

function own<T>(map: Record<string, T> | null | undefined, key: string): T | undefined {
  return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

export function displayName(report: Pick<SiteStatsReport, "meta"> | null, slug: string): string {
  const name = nameOf(report?.meta, slug);
  return name ? name : "/" + slug;
}

/**
 * The report's order of its codes. A parsed JSON object lists integer-like
 * keys (all-digit slugs) first, whatever the answer's order, so the order
 * comes from meta, a list; codes missing from meta follow in the object's order.
 */
function reportOrder(report: SiteStatsReport): Map<string, number> {
  const order = new Map<string, number>();
  for (const m of report.meta ?? []) if (!order.has(m.slug)) order.set(m.slug, order.size);
  for (const slug of Object.keys(report.items ?? {})) if (!order.has(slug)) order.set(slug, order.size);
  return order;
}

/** One row per code of items, most scanned in the period first; ties keep the report's order. */
export function codeRows(report: SiteStatsReport): CodeRow[] {
  const order = reportOrder(report);
  const rows = Object.entries(report.items ?? {}).map(([slug, item]) => {
    const c = own(report.codes, slug);
    return {
      slug,
      total: item?.total ?? 0,
      last30: item?.last30 ?? 0,
      n: c?.n ?? 0,
      u: c?.u ?? 0,
      prev: c?.prev ?? 0,
    };
  });
  rows.sort((a, b) => b.n - a.n || b.last30 - a.last30 || b.total - a.total || order.get(a.slug)! - order.get(b.slug)!);
  return rows;
}

/**
 * The slugs of meta and items, each once, by display name in the user's
 * collation; with `selected`, that slug too, so the selector never shows
 * another choice than the selected code.
 */
export function codeChoices(report: SiteStatsReport, selected = ""): { slug: string; name: string }[] {
  const slugs = new Set<string>();
  if (selected) slugs.add(selected);
  for (const m of report.meta ?? []) slugs.add(m.slug);
  for (const s of Object.keys(report.items ?? {})) slugs.add(s);
  return [...slugs]
    .map((slug) => ({ slug, name: displayName(report, slug) }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

export function campaignGroups(report: SiteStatsReport, grouping: Grouping): CampaignGroup[] {
  const groups = new Map<string, CampaignGroup>();
  for (const m of report.meta ?? []) {
    const raw = (m as Partial<CodeMeta>)[grouping];
    const key = typeof raw === "string" ? raw : "";
    let g = groups.get(key);
    if (!g) {
      g = { key, codes: 0, n: 0, u: 0, prev: 0 };
      groups.set(key, g);
    }
    const c = own(report.codes, m.slug);
    g.codes += 1;
    g.n += c?.n ?? 0;
    g.u += c?.u ?? 0;
    g.prev += c?.prev ?? 0;
  }
  // Map keeps first-appearance order and the sort is stable.
  return [...groups.values()].sort((a, b) => b.n - a.n || b.codes - a.codes);
}

/** Splits "FR|Paris" into the country code and the place name. */
export function splitPlaceKey(key: string): [code: string, name: string] {
  const i = key.indexOf("|");
  return i < 0 ? ["", key] : [key.slice(0, i), key.slice(i + 1)];
}
