// The QR codes list's derived values: order, filters, search, counts, key
// figures and how a changed or saved code joins the list. Pure, so the list
// component only holds state and calls these.

import type { QrCodeItem, ScanCounts } from "../../foundation/account/records";

export type QrFilter = "all" | "active" | "inactive" | "drafts" | "archived";
export const qrFilters: readonly QrFilter[] = ["all", "active", "inactive", "drafts", "archived"];

export type FilterCounts = Record<QrFilter, number>;

export interface KeyFigures {
  active: number;
  scans30: number;
  scansTotal: number;
}

/** Newest first; the sort is stable, so equal dates keep the service's order. */
export function sortCodes(items: readonly QrCodeItem[]): QrCodeItem[] {
  return [...items].sort((a, b) => String(b.createdOn ?? "").localeCompare(String(a.createdOn ?? "")));
}

export function passesFilter(code: QrCodeItem, filter: QrFilter): boolean {
  if (filter === "archived") return code.isArchived;
  if (code.isArchived) return false;
  switch (filter) {
    case "active":
      return code.active && !code.isDraft;
    case "inactive":
      return !code.active;
    case "drafts":
      return code.isDraft;
    default:
      return true;
  }
}

/** The trimmed, lower-cased query; lower-casing ignores the locale and keeps accents. */
export function normalizeQuery(query: string): string {
  return query.trim().toLowerCase();
}

// Made once per record, not on every keystroke for every code: a changed code is a new record.
const searchTexts = new WeakMap<QrCodeItem, string>();

/** Search runs over the stored destination, tracking parameters included. */
export function matchesQuery(code: QrCodeItem, normalizedQuery: string): boolean {
  if (!normalizedQuery) return true;
  let text = searchTexts.get(code);
  if (text === undefined) {
    text = [code.name, code.slug, code.destinationUrl, code.category].map((v) => v ?? "").join(" ").toLowerCase();
    searchTexts.set(code, text);
  }
  return text.includes(normalizedQuery);
}

export function visibleCodes(items: readonly QrCodeItem[], filter: QrFilter, query: string): QrCodeItem[] {
  const q = normalizeQuery(query);
  return items.filter((c) => passesFilter(c, filter) && matchesQuery(c, q));
}

export function filterCounts(items: readonly QrCodeItem[]): FilterCounts {
  const counts: FilterCounts = { all: 0, active: 0, inactive: 0, drafts: 0, archived: 0 };
  for (const c of items) for (const f of qrFilters) if (passesFilter(c, f)) counts[f] += 1;
  return counts;
}

/** Distinct non-empty categories of every code, archived ones included, in code-unit order. */
export function categoriesOf(items: readonly QrCodeItem[]): string[] {
  const set = new Set<string>();
  for (const c of items) if (c.category) set.add(c.category);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** Over the codes not archived; active here counts drafts that are on, unlike the filter. */
export function keyFigures(items: readonly QrCodeItem[]): KeyFigures {
  const figures: KeyFigures = { active: 0, scans30: 0, scansTotal: 0 };
  for (const c of items) {
    if (c.isArchived) continue;
    if (c.active) figures.active += 1;
    figures.scans30 += c.scans?.last30 ?? 0;
    figures.scansTotal += c.scans?.total ?? 0;
  }
  return figures;
}

/** The service's answers carry no scans (or stale ones): the list keeps its own. */
export function mergeCode(items: readonly QrCodeItem[], changed: QrCodeItem): QrCodeItem[] {
  return items.map((c) => (c.id === changed.id ? { ...c, ...changed, scans: c.scans } : c));
}

const zeroScans: ScanCounts = { total: 0, last30: 0 };

/**
 * A created code goes first with zero scans, unsorted; one a load has brought
 * in already only takes the answer. (A changed code only merges: one that has
 * left the list meanwhile stays out.)
 */
export function withCreatedCode(items: readonly QrCodeItem[], created: QrCodeItem): QrCodeItem[] {
  if (items.some((c) => c.id === created.id)) return mergeCode(items, created);
  return [{ ...created, scans: { ...zeroScans } }, ...items];
}

/** A changed address, template or style gives a new key, so its files are prepared again. */
export function dragKey(code: Pick<QrCodeItem, "id" | "slug" | "qrTemplate" | "qrStyle">): string {
  return [code.id, code.slug, code.qrTemplate, code.qrStyle].join("|");
}

export function dragGroupId(siteId: string, codeId: string): string {
  return "pel." + siteId + "." + codeId;
}

/** Pixels the pointer must travel with the button held before a drag starts. */
export const dragThreshold = 6;
/** How long the click that ends a drag is swallowed. */
export const clickSuppressMs = 400;

export function pastDragThreshold(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= dragThreshold;
}
