// The shell's rules that need no screen: stored choices, which site to select,
// how sites are named, the site-detail cache and the keyboard shortcuts.

import type { Account, AccountSummary, SiteDetail, SiteSummary } from "../foundation/account/records";
import { isAccessExpired } from "./appContext";

export const SIDE_KEY = "pel-side";
export const SITE_KEY = "pel-account-site";

// A storage that fails counts as holding nothing; a failed write is dropped.
export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // nothing to do: the choice only lasts for this page
  }
}

export const initiallyNarrow = (): boolean => readKey(SIDE_KEY) === "narrow";

/** The account's own hosted space carries the product's name, not its own. */
export function nameSites(sites: readonly SiteSummary[], hostedName: string): SiteSummary[] {
  return sites.map((s) => (s.hosted && !s.shared ? { ...s, name: hostedName } : s));
}

/**
 * The site to select after an account load: the current one while it is still
 * listed (connected or not), else the remembered one if connected, else the
 * first connected, else the first of all.
 */
export function pickSite(sites: readonly SiteSummary[], current: string | null, stored: string | null): string | null {
  if (current !== null && sites.some((s) => s.id === current)) return current;
  const connected = sites.filter((s) => s.connected);
  if (stored !== null && connected.some((s) => s.id === stored)) return stored;
  return connected[0]?.id ?? sites[0]?.id ?? null;
}

export interface LoadedAccount {
  account: Account;
  sites: SiteSummary[];
  siteId: string | null;
}

/** What an account load leaves the shell with: the account, its sites named, the site to select. */
export function loadedAccount(summary: AccountSummary, current: string | null, hostedName: string): LoadedAccount {
  const sites = nameSites(summary.sites ?? [], hostedName);
  return { account: summary.account, sites, siteId: pickSite(sites, current, readKey(SITE_KEY)) };
}

export interface SiteDetailCache {
  get(id: string, force?: boolean): Promise<SiteDetail>;
  /** Lays the fields over a cached detail; false when nothing is cached for the id. */
  patch(id: string, fields: Partial<SiteDetail>): boolean;
}

/**
 * `expiredChanged` hears the sites whose newest detail answer said their
 * access expired, each time that set changes: what the cache has learnt
 * without asking more.
 */
export function createSiteDetailCache(
  load: (id: string) => Promise<SiteDetail>,
  expiredChanged: (ids: ReadonlySet<string>) => void = () => undefined,
): SiteDetailCache {
  const entries = new Map<string, Promise<SiteDetail>>();
  const expired = new Set<string>();
  const learn = (id: string, isExpired: boolean) => {
    if (expired.has(id) === isExpired) return;
    if (isExpired) expired.add(id);
    else expired.delete(id);
    expiredChanged(new Set(expired));
  };

  // A failed entry leaves the cache so the next caller asks again; only the
  // entry that failed, never a newer one that replaced it meanwhile. Only
  // the newest answer tells whether the access expired; a detail says it
  // is back.
  const store = (id: string, pending: Promise<SiteDetail>): Promise<SiteDetail> => {
    entries.set(id, pending);
    pending.then(
      () => {
        if (entries.get(id) === pending) learn(id, false);
      },
      (error: unknown) => {
        if (entries.get(id) !== pending) return;
        entries.delete(id);
        // another failure (the network) says nothing of the site's access
        if (isAccessExpired(error)) learn(id, true);
      },
    );
    return pending;
  };

  return {
    get(id, force = false) {
      const cached = entries.get(id);
      if (cached && !force) return cached;
      return store(id, load(id));
    },
    patch(id, fields) {
      const cached = entries.get(id);
      if (!cached) return false;
      store(
        id,
        cached.then((detail) => ({ ...detail, ...fields })),
      );
      return true;
    },
  };
}

export type ShortcutAction = "new" | "sidebar";

/** Control or the meta key, without Shift or Alt, on every system. */
export function shortcutFor(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): ShortcutAction | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  if (typeof e.key !== "string") return null;
  if (e.key.toLowerCase() === "n") return "new";
  if (e.key === "\\") return "sidebar";
  return null;
}

export interface KeyLabels {
  newCode: string;
  sidebar: string;
}

export function keyLabels(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): KeyLabels {
  const mac = (platform ?? "").startsWith("Mac");
  return mac ? { newCode: "⌘N", sidebar: "⌘\\" } : { newCode: "Ctrl+N", sidebar: "Ctrl+\\" };
}
