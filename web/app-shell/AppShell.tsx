// The signed-in frame: sidebar with the workspace switcher, navigation and
// account menu, and the current tab's page. Owns navigation, the account and
// its sites, the selected site, the site-detail cache and the sidebar width.

import type { FunctionComponent } from "preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { ApiError } from "../foundation/account/client";
import { endAccountSession, fetchAccount, fetchSiteDetail } from "../foundation/account/endpoints";
import type { Account, AccountSummary, SiteDetail, SiteSummary } from "../foundation/account/records";
import { I18nProvider, useI18n } from "../foundation/i18n";
import { Icon } from "../foundation/icons";
import { restartApp, serviceBase } from "../foundation/platformAdapter";
import type { Lang } from "../foundation/preferences";
import { AccountMenu } from "./AccountMenu";
import { AppContext, desktopNavTabs, tabFromHash, tabIcons, type AppContextValue, type NavFocus, type TabId } from "./appContext";
import { Avatar } from "./kit/index";
import {
  createSiteDetailCache,
  initiallyNarrow,
  keyLabels,
  loadedAccount,
  shortcutFor,
  SIDE_KEY,
  SITE_KEY,
  writeKey,
} from "./shellState";
import { WorkspaceSwitcher } from "./WorkspaceSwitcher";
import "./shell.css";

export type ShellVariant = "app";

/** One page per tab; the shell mounts exactly one of them at a time. */
export type PageTable = Readonly<Record<TabId, FunctionComponent>>;

export interface ShellProps {
  lang: Lang;
  /** The sign-in gate's load of the account: the shell's first, so the site's requests need not wait for another. */
  summary: AccountSummary;
  variant: ShellVariant;
  /** Given by the composition at the top: the pages live in layers above the shell. */
  pages: PageTable;
  /** The sign-in that opened the dashboard found no credential store: the session ends with the program. */
  sessionInMemory?: boolean;
}

export function DashboardRoot(props: ShellProps) {
  return (
    <I18nProvider lang={props.lang}>
      <AppShell {...props} />
    </I18nProvider>
  );
}

const START_TAB: TabId = "qrcodes";

export function AppShell({ lang, summary, variant, pages, sessionInMemory = false }: ShellProps) {
  const { t, toast } = useI18n();
  const [tab, setTab] = useState<TabId>(() => tabFromHash(START_TAB));
  const [first] = useState(() => loadedAccount(summary, null, t.hostedName));
  const [account, setAccount] = useState<Account>(first.account);
  const [sites, setSites] = useState<SiteSummary[] | null>(first.sites);
  const [loadFailure, setLoadFailure] = useState<{ error: unknown } | null>(null);
  const [siteId, setSelected] = useState<string | null>(first.siteId);
  const [focus, setFocus] = useState<NavFocus | null>(null);
  const [narrow, setNarrow] = useState<boolean>(initiallyNarrow);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [, setRenders] = useState(0);
  const [expiredSites, setExpiredSites] = useState<ReadonlySet<string>>(() => new Set());

  // Read by the stable operations below without making them change.
  const siteIdRef = useRef<string | null>(null);
  siteIdRef.current = siteId;
  const hostedNameRef = useRef(t.hostedName);
  hostedNameRef.current = t.hostedName;
  const [cache] = useState(() => createSiteDetailCache(fetchSiteDetail, setExpiredSites));

  const go = useCallback((next: TabId, nextFocus?: NavFocus | null) => {
    setFocus(nextFocus ?? null);
    setTab(next);
    setDrawerOpen(false);
    if (location.hash.replace(/^#/, "") !== next) {
      // replacing the address raises no "hashchange" and adds no history entry
      history.replaceState(history.state, "", "#" + next);
    }
    window.scrollTo({ top: 0, behavior: "smooth" });
  }, []);

  const reload = useCallback(async () => {
    try {
      const loaded = loadedAccount(await fetchAccount(), siteIdRef.current, hostedNameRef.current);
      setAccount(loaded.account);
      setSites(loaded.sites);
      setLoadFailure(null);
      siteIdRef.current = loaded.siteId;
      setSelected(loaded.siteId);
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) restartApp();
      // the failure goes with the list so that pages do not take it for an
      // account without sites
      setLoadFailure({ error });
      setSites((previous) => previous ?? []);
    }
  }, []);

  const setSiteId = useCallback((id: string) => {
    siteIdRef.current = id;
    setSelected(id);
    writeKey(SITE_KEY, id);
  }, []);

  const siteDetail = useCallback((id: string, force = false): Promise<SiteDetail> => cache.get(id, force), [cache]);

  const patchSiteDetail = useCallback(
    (id: string, fields: Partial<SiteDetail>) => {
      cache.patch(id, fields);
      setRenders((n) => n + 1);
    },
    [cache],
  );

  const signOut = useCallback(() => {
    endAccountSession()
      .catch(() => undefined)
      .then(() => restartApp());
  }, []);

  // Said once, as the dashboard opens; the page reloaded later keeps the
  // session without saying it again.
  const [told] = useState(() => sessionInMemory);
  useEffect(() => {
    if (told) toast(t.sessionInMemory, "error");
  }, [told, toast, t]);

  const newCode = useCallback(() => go("qrcodes", { create: true }), [go]);
  const flipSide = useCallback(() => setNarrow((n) => !n), []);

  // before the paint, so the sidebar never shows at the wrong width first
  useLayoutEffect(() => {
    const word = narrow ? "narrow" : "wide";
    document.documentElement.setAttribute("data-side", word);
    writeKey(SIDE_KEY, word);
  }, [narrow]);

  useEffect(() => {
    const onHash = () => setTab(tabFromHash(START_TAB));
    const onKey = (e: KeyboardEvent) => {
      const action = shortcutFor(e);
      if (!action) return;
      e.preventDefault();
      if (action === "new") newCode();
      else flipSide();
    };
    window.addEventListener("hashchange", onHash);
    // an address change between the first render and this point raised its
    // event before anyone listened
    onHash();
    window.addEventListener("keydown", onKey);
    window.addEventListener("pel:new", newCode);
    window.addEventListener("pel:sidebar", flipSide);
    return () => {
      window.removeEventListener("hashchange", onHash);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pel:new", newCode);
      window.removeEventListener("pel:sidebar", flipSide);
    };
  }, [newCode, flipSide]);

  const value = useMemo<AppContextValue>(
    () => ({
      account,
      sites,
      loadFailure,
      reload,
      siteId,
      setSiteId,
      siteDetail,
      expiredSites,
      patchSiteDetail,
      go,
      focus,
      clearFocus: () => setFocus(null),
      authUrl: serviceBase() + "/auth?intent=login&lang=" + lang,
      app: true,
    }),
    [account, sites, loadFailure, siteId, focus, lang, reload, setSiteId, siteDetail, expiredSites, patchSiteDetail, go],
  );

  const tabRef = useRef(tab);
  tabRef.current = tab;
  const pickSpace = useCallback(
    (id: string) => {
      setSiteId(id);
      if (tabRef.current !== "qrcodes" && tabRef.current !== "stats") go("qrcodes");
    },
    [setSiteId, go],
  );
  const manageSites = useCallback(() => go("sites"), [go]);

  const keys = keyLabels();
  const Page = pages[tab];
  const connected = sites ? sites.filter((s) => s.connected) : undefined;
  const sideText = narrow ? t.sideWiden : t.sideNarrow;

  return (
    <AppContext.Provider value={value}>
      <div class={"qd-shell" + (variant === "app" ? " is-app" : "") + (narrow ? " is-narrow" : "")}>
        <aside class={"qd-side" + (drawerOpen ? " is-open" : "")}>
          <WorkspaceSwitcher spaces={connected} expired={expiredSites} siteId={siteId} onPick={pickSpace} onManage={manageSites} />
          <button type="button" class="qd-btn qd-btn-primary qd-side-new" title={narrow ? t.newQr : undefined} onClick={newCode}>
            <Icon name="plus" size={16} />
            <span class="qd-side-label">{t.newQr}</span>
            <kbd class="qd-side-kbd">{keys.newCode}</kbd>
          </button>
          <nav class="qd-nav" aria-label={t.menu}>
            {desktopNavTabs.map((id) => (
              <a
                key={id}
                href={"#" + id}
                class={"qd-nav-link" + (id === tab ? " is-active" : "")}
                aria-current={id === tab ? "page" : undefined}
                title={narrow ? t.nav[id] : undefined}
                onClick={(e) => {
                  e.preventDefault();
                  go(id);
                }}
              >
                <Icon name={tabIcons[id]} />
                <span class="qd-side-label">{t.nav[id]}</span>
              </a>
            ))}
          </nav>
          <button
            type="button"
            class="qd-side-toggle"
            aria-label={sideText}
            title={sideText + " (" + keys.sidebar + ")"}
            onClick={flipSide}
          >
            <Icon name="sidebar" size={18} />
            <span class="qd-side-label">{t.sideNarrow}</span>
          </button>
          <AccountMenu account={account} tab={tab} go={go} signOut={signOut} />
        </aside>
        <main class="qd-main">
          <div class="qd-mobilebar">
            <button
              type="button"
              class="qd-btn qd-btn-ghost"
              aria-expanded={drawerOpen}
              onClick={() => setDrawerOpen((open) => !open)}
            >
              <Icon name={tabIcons[tab]} />
              <span>{t.nav[tab]}</span>
            </button>
            <Avatar first={account.firstName} last={account.lastName} email={account.email} size={32} />
          </div>
          <Page key={tab} />
        </main>
      </div>
    </AppContext.Provider>
  );
}
