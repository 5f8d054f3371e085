// The account API's records, with the service's own JSON field names. A field
// marked optional may be missing or null in an answer.

export type SiteRole = "owner" | "admin" | "editor";
export type MemberRole = "admin" | "editor";

export interface Account {
  firstName?: string | null;
  lastName?: string | null;
  email: string;
  createdAt: string;
  lastLoginAt?: string | null;
  sessions: number;
}

export interface SiteSummary {
  id: string;
  name?: string | null;
  shortName?: string | null;
  connected: boolean;
  hosted: boolean;
  shared: boolean;
  /** Absent means the user owns the site. */
  role?: SiteRole | null;
  owner?: string | null;
  lastPublished?: string | null;
  designerUrl?: string | null;
}

export interface AccountSummary {
  account: Account;
  sites: SiteSummary[];
}

// The stored shapes of a site's style library, as the service keeps them.
export interface QrStyleSpec {
  fg: string;
  bg: string;
  eye: string;
  dots: "square" | "rounded" | "dots" | "diamond";
  corners: "square" | "rounded" | "circle";
  logoId?: string | null;
  ecLevel: "L" | "M" | "Q" | "H";
}

export interface StyleTemplate {
  id: string;
  name: string;
  style: QrStyleSpec;
}

export interface StyleLibrary {
  templates: StyleTemplate[];
  defaultTemplateId: string;
  customStyles: Record<string, QrStyleSpec>;
  logos: Record<string, string>;
}

export interface SiteDetail {
  id: string;
  role: SiteRole;
  designerUrl?: string | null;
  /** Absent until the site is set up. */
  collection?: { slug: string } | null;
  domain?: string | null;
  domains: string[];
  countScans: boolean;
  library: StyleLibrary;
}

export interface ScanCounts {
  total: number;
  last30: number;
}

export interface QrCodeItem {
  id: string;
  name: string;
  slug: string;
  destinationUrl: string;
  category: string;
  active: boolean;
  isDraft: boolean;
  isArchived: boolean;
  createdOn: string;
  qrImageUrl: string;
  qrTemplate: string;
  qrStyle: string;
  qrTarget: string;
  /** Missing from create and change answers. */
  scans?: ScanCounts | null;
}

/** The image fields sent with a created or changed code. */
export interface QrFields {
  qrSvg: string;
  qrTarget: string;
  qrStyle: string;
  qrTemplate: string;
}

export interface DayCount {
  day: string;
  n: number;
  /** Only in a site's report. */
  u?: number;
}

export interface OverviewSiteStats {
  id: string;
  total: number;
  top: { slug: string; last30: number; total: number }[];
}

export interface OverviewStats {
  days: DayCount[];
  sites: OverviewSiteStats[];
}

export interface KeyCount {
  key: string;
  n: number;
}

export interface CodeMeta {
  slug: string;
  name: string;
  campaign: string;
  source: string;
  medium: string;
  category: string;
}

export type StatsDays = 7 | 30 | 90 | 365;

export interface SiteStatsReport {
  /** Absent: the sum of the days. */
  scans?: number | null;
  unique?: number | null;
  /** Absent: no comparison. */
  previous?: { scans: number; unique: number } | null;
  total: number;
  days: DayCount[];
  /** Monday first, 24 hours each. */
  heat?: number[][] | null;
  countries: { country: string; n: number }[];
  /** key: country code + "|" + place name. */
  regions?: KeyCount[] | null;
  cities?: KeyCount[] | null;
  devices: { device: "mobile" | "tablet" | "desktop"; n: number }[];
  os?: KeyCount[] | null;
  browsers?: KeyCount[] | null;
  langs?: KeyCount[] | null;
  meta: CodeMeta[];
  codes: Record<string, { n: number; u: number; prev: number }>;
  items: Record<string, ScanCounts>;
}

export interface Member {
  email: string;
  role: MemberRole;
  addedBy: string;
}

export interface MembersInfo {
  canManage: boolean;
  owner: { name?: string | null; email: string };
  members: Member[];
}

/** The answer when the user has removed themself from a site. */
export interface LeftSite {
  left: true;
}

export interface Connection {
  id: string;
  app: string;
  createdAt: string;
  lastUsedAt: string;
}

export interface ConnectionsInfo {
  connections: Connection[];
  current: string;
  legacy: number;
}

/** A site's role, owner when the summary names none. */
export function siteRole(site: Pick<SiteSummary, "role">): SiteRole {
  return site.role ?? "owner";
}

/** The period's scans: the report's count, else the sum of its days. */
export function periodScans(report: Pick<SiteStatsReport, "scans" | "days">): number {
  if (typeof report.scans === "number") return report.scans;
  return report.days.reduce((sum, d) => sum + d.n, 0);
}

export function isLeftSite(answer: MembersInfo | LeftSite): answer is LeftSite {
  return (answer as LeftSite).left === true;
}
