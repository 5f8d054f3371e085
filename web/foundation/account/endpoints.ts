// One function per account API call. Paths follow "/api/account"; site ids
// and code ids in queries are URL-encoded, the statistics query form-encoded.

import { accountRequest, downloadAccountFile, isRecord } from "./client";
import type {
  AccountSummary,
  ConnectionsInfo,
  LeftSite,
  MemberRole,
  MembersInfo,
  OverviewStats,
  QrCodeItem,
  QrFields,
  SiteDetail,
  SiteStatsReport,
  StatsDays,
  StyleLibrary,
} from "./records";

export type Lang = "fr" | "en";
const enc = encodeURIComponent;

export const fetchAccount = () => accountRequest<AccountSummary>("");
/** The start-up load passes the interface language along. */
export const fetchAccountInLang = (lang: Lang) => accountRequest<AccountSummary>("?lang=" + lang);

export const fetchSiteDetail = (site: string) => accountRequest<SiteDetail>("/site?site=" + enc(site));
export const setSiteDomain = (site: string, domain: string) =>
  accountRequest<{ domain: string }>("/site", { method: "PUT", body: { site, domain } });
export const setSiteCountScans = (site: string, countScans: boolean) =>
  accountRequest("/site", { method: "PUT", body: { site, countScans } });

export const fetchOverviewStats = () => accountRequest<OverviewStats>("/stats");
export function fetchSiteStats(site: string, days: StatsDays, slug?: string): Promise<SiteStatsReport> {
  const query = new URLSearchParams([
    ["site", site],
    ["days", String(days)],
  ]);
  if (slug) query.append("slug", slug);
  return accountRequest<SiteStatsReport>("/stats?" + query.toString());
}
/** Saves the service's CSV as "pelmora-scans-30d.csv" or "pelmora-details-30d.csv". */
export function downloadStatsCsv(site: string, days: StatsDays, details = false): Promise<void> {
  const path = "/stats?site=" + enc(site) + "&days=" + days + "&format=csv" + (details ? "&kind=details" : "");
  return downloadAccountFile(path, "pelmora-" + (details ? "details" : "scans") + "-" + days + "d.csv");
}

// A code as the list and the editor need it at the least: a record with its id.
const isCode = (value: unknown) => isRecord(value) && typeof value.id === "string";
// A change is answered with the changed code: without it, nothing can be shown.
const holdsItem = (body: unknown) => isRecord(body) && isCode(body.item);
const holdsItems = (body: unknown) => isRecord(body) && (body.items === undefined || (Array.isArray(body.items) && body.items.every(isCode)));

export const fetchQrCodes = (site: string, signal?: AbortSignal) =>
  accountRequest<{ items: QrCodeItem[] }>("/qrcodes?site=" + enc(site), { signal, holds: holdsItems });
export const setQrCodeActive = (site: string, id: string, active: boolean) =>
  accountRequest<{ item: QrCodeItem }>("/qrcodes", { method: "PATCH", body: { site, id, active }, holds: holdsItem });

export type QrCodeChanges = Partial<Pick<QrCodeItem, "name" | "slug" | "destinationUrl" | "category" | "active">> &
  Partial<QrFields>;
/** Sends only the given changes; the caller leaves out what did not change. */
export const updateQrCode = (site: string, id: string, changes: QrCodeChanges) =>
  accountRequest<{ item: QrCodeItem }>("/qrcodes", { method: "PATCH", body: { site, id, ...changes }, holds: holdsItem });

export type QrCodeAction = "archive" | "restore" | "publish";
export const runQrCodeAction = (site: string, id: string, action: QrCodeAction) =>
  accountRequest("/qrcodes", { method: "POST", body: { site, id, action } });

export interface NewQrCode {
  name: string;
  slug: string;
  destinationUrl: string;
  category: string;
}
export function createQrCode(site: string, code: NewQrCode, fields: QrFields): Promise<{ item: QrCodeItem }> {
  const { name, slug, destinationUrl, category } = code;
  const { qrSvg, qrTarget, qrStyle, qrTemplate } = fields;
  return accountRequest<{ item: QrCodeItem }>("/qrcodes", {
    method: "POST",
    body: { site, name, slug, destinationUrl, category, qrSvg, qrTarget, qrStyle, qrTemplate, publish: true },
    holds: holdsItem,
  });
}
export const deleteQrCode = (site: string, id: string) =>
  accountRequest("/qrcodes?site=" + enc(site) + "&id=" + enc(id), { method: "DELETE" });

export const saveStyleLibrary = (site: string, library: StyleLibrary) =>
  accountRequest<StyleLibrary>("/library", { method: "PUT", body: { site, library } });

export const disconnectSite = (siteId: string) =>
  accountRequest("/sites", { method: "POST", body: { siteId, action: "disconnect" } });

export const fetchMembers = (site: string) => accountRequest<MembersInfo>("/members?site=" + enc(site));
export const inviteMember = (site: string, lang: Lang, email: string, role: MemberRole) =>
  accountRequest<MembersInfo>("/members", { method: "POST", body: { site, lang, email, role } });
export const changeMemberRole = (site: string, lang: Lang, email: string, role: MemberRole) =>
  accountRequest<MembersInfo>("/members", { method: "PATCH", body: { site, lang, email, role } });
/** Answers {left: true} when the user removed themself. */
export const removeMember = (site: string, lang: Lang, email: string) =>
  accountRequest<MembersInfo | LeftSite>("/members", { method: "DELETE", body: { site, lang, email } });

export const endAccountSession = () => accountRequest("/session", { method: "POST" });
export const endAllAccountSessions = () => accountRequest("/session", { method: "POST", body: { all: true } });

export const downloadAccountData = () => downloadAccountFile("/data", "pelmora-account.json");
export const deleteAccount = (confirm: string) => accountRequest("/data", { method: "POST", body: { confirm } });

export const fetchConnections = () => accountRequest<ConnectionsInfo>("/connections");
export const deleteConnection = (id: string) => accountRequest("/connections", { method: "DELETE", body: { id } });
export const deleteLegacyConnections = () =>
  accountRequest("/connections", { method: "DELETE", body: { legacy: true } });
