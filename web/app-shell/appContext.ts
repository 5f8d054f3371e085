// What every dashboard page reads from the shell: the account, its sites, the
// selected site, the shared site-detail cache and navigation.

import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { ApiError } from "../foundation/account/client";
import type { Account, SiteDetail, SiteSummary } from "../foundation/account/records";
import type { IconName } from "../foundation/icons";

export type TabId = "overview" | "qrcodes" | "stats" | "sites" | "integrations" | "profile";

export const allTabs: readonly TabId[] = ["overview", "qrcodes", "stats", "sites", "integrations", "profile"];

export const tabIcons: Readonly<Record<TabId, IconName>> = {
  overview: "overview",
  qrcodes: "qr",
  stats: "stats",
  sites: "sites",
  integrations: "plug",
  profile: "profile",
};

/** The tabs of the sidebar; the others are reached through the account menu. */
export const desktopNavTabs: readonly TabId[] = ["qrcodes", "overview", "stats"];

/** A request handed to the page that `go` opens; that page reads it once, then clears it. */
export type NavFocus = { create: true } | { slug: string };

export interface AppContextValue {
  account: Account;
  /** Null while the first account load runs. */
  sites: SiteSummary[] | null;
  /**
   * Why the last account load failed; null once one has succeeded. An empty
   * `sites` with a failure says nothing of the account's sites.
   */
  loadFailure: { error: unknown } | null;
  reload: () => Promise<void>;
  siteId: string | null;
  setSiteId: (id: string) => void;
  siteDetail: (id: string, force?: boolean) => Promise<SiteDetail>;
  /**
   * The sites whose newest detail answer said that their access expired,
   * though their summary says connected: learnt from the detail requests
   * made anyway, never asked for.
   */
  expiredSites: ReadonlySet<string>;
  patchSiteDetail: (id: string, fields: Partial<SiteDetail>) => void;
  go: (tab: TabId, focus?: NavFocus | null) => void;
  focus: NavFocus | null;
  clearFocus: () => void;
  authUrl: string;
  app: true;
}

/** The service's answer for a site whose access has expired, though its summary says connected. */
export function isAccessExpired(error: unknown): boolean {
  return error instanceof ApiError && error.code === "reconnect_required";
}

/** Connected, and not known to have lost the service's access since. */
export function siteReachable(site: SiteSummary, expiredSites: ReadonlySet<string>): boolean {
  return site.connected && !expiredSites.has(site.id);
}

export function isTabId(value: string): value is TabId {
  return (allTabs as readonly string[]).includes(value);
}

/** The location hash as a tab, or the fallback when it names none. */
export function tabFromHash(fallback: TabId = "overview"): TabId {
  const hash = location.hash.replace(/^#/, "");
  return isTabId(hash) ? hash : fallback;
}

// Every reader sits inside the shell; outside it the value is empty.
export const AppContext = createContext<AppContextValue>({} as AppContextValue);

export function useAppContext(): AppContextValue {
  return useContext(AppContext);
}
