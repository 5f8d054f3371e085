// Wraps single-site page content: loads the selected site's detail through the
// shell's cache and shows the page only when the site can serve it.

import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../appContext";
import { Card, EmptyState, Skeletons, type SkeletonKind } from "../kit/index";
import { DomainChooser } from "./DomainChooser";
import { NoSitesCard } from "./NoSitesCard";

export interface SiteGateProps<T = never> {
  /** The page for a site that can serve it; `early` is what `prefetch` started for it. */
  children: (site: SiteDetail, early: Promise<T> | null) => ComponentChildren;
  needDomain?: boolean;
  skeleton?: SkeletonKind;
  /**
   * A request of the page's own, started with every load of the detail so that
   * both go out at once. Only the page shown on that load's answer is handed it,
   * and never once it has failed: after a retry, or a detail that changed
   * since (a domain chosen), the page asks anew.
   */
  prefetch?: (siteId: string) => Promise<T>;
}

interface Early<T> {
  site: string;
  answer: Promise<T>;
  failed: boolean;
}

function startEarly<T>(site: string, answer: Promise<T>): Early<T> {
  const early: Early<T> = { site, answer, failed: false };
  // the failure is the page's to show, if it asks again and fails
  answer.catch(() => void (early.failed = true));
  return early;
}

export function SiteGate<T = never>({ children, needDomain = true, skeleton = "card", prefetch }: SiteGateProps<T>) {
  const { sites, siteId, siteDetail } = useAppContext();
  const { t, errorText } = useI18n();
  const [site, setSite] = useState<SiteDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [retries, setRetries] = useState(0);

  // Every load takes a new ticket; an answer whose ticket is no longer the
  // newest (site changed, gate gone) is dropped.
  const ticket = useRef(0);
  const loadedRetries = useRef(0);
  const errorTextRef = useRef(errorText);
  errorTextRef.current = errorText;
  const prefetchRef = useRef(prefetch);
  prefetchRef.current = prefetch;
  // the page's request that goes with the newest load
  const early = useRef<Early<T> | null>(null);

  useEffect(() => () => void ticket.current++, []);

  // Before the paint: the detail's request need not wait for a frame drawn
  // on the CPU, and goes out with the page's own first requests.
  useLayoutEffect(() => {
    if (!siteId) return;
    const mine = ++ticket.current;
    // only a press on retry goes past the cache
    const force = retries !== loadedRetries.current;
    loadedRetries.current = retries;
    setLoading(true);
    setError(null);
    const start = prefetchRef.current;
    early.current = start ? startEarly(siteId, start(siteId)) : null;
    siteDetail(siteId, force).then(
      (detail) => {
        if (ticket.current !== mine) return;
        setSite(detail);
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        if (ticket.current !== mine) return;
        setSite(null);
        setError(errorTextRef.current(e));
        setLoading(false);
      },
    );
  }, [siteId, retries, siteDetail]);

  // After a patch of the shown site the shell renders again; the cache then
  // answers the merged detail without a request.
  useEffect(() => {
    if (!siteId || loading || !site || site.id !== siteId) return;
    const mine = ticket.current;
    siteDetail(siteId).then(
      (detail) => {
        if (ticket.current !== mine || detail === site) return;
        // what was asked with the older detail is no longer the page's
        early.current = null;
        setSite(detail);
      },
      () => undefined,
    );
  });

  if (sites === null) return <Skeletons kind={skeleton} />;

  if (!sites.some((s) => s.connected)) return <NoSitesCard />;

  if (loading && !site) return <Skeletons kind={skeleton} />;

  if (error !== null || !site) {
    return (
      <Card>
        <EmptyState
          icon="alert"
          title={error ?? t.errors.default}
          action={
            <button type="button" class="qd-btn" onClick={() => setRetries((n) => n + 1)}>
              {t.retry}
            </button>
          }
        />
      </Card>
    );
  }

  if (!site.collection) {
    return (
      <Card>
        <EmptyState
          icon="qr"
          title={t.setupTitle}
          text={t.setupText}
          action={
            site.designerUrl ? (
              <a class="qd-btn qd-btn-primary" href={site.designerUrl} target="_blank" rel="noopener noreferrer">
                {t.openDesigner}
                <Icon name="external" size={16} />
              </a>
            ) : undefined
          }
        />
      </Card>
    );
  }

  if (needDomain && !site.domain) {
    if (site.role === "editor") {
      return (
        <Card>
          <EmptyState icon="sites" title={t.domainNeededTitle} text={t.domainNeededEditor} />
        </Card>
      );
    }
    // keyed: a chooser never carries its choice, text or saving state to another site
    return <DomainChooser key={site.id} site={site} />;
  }

  const handed = early.current;
  return <>{children(site, handed && handed.site === site.id && !handed.failed ? handed.answer : null)}</>;
}
