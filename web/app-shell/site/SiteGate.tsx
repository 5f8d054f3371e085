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

/** A request the gate started for its page: the page's first load takes it, or none does. */
export interface EarlyRequest<T> {
  /** Its answer, to the first who asks while it still stands; null once it has failed or been ended. */
  take(): Promise<T> | null;
}

export interface SiteGateProps<T = never> {
  /** The page for a site that can serve it; `early` is what `prefetch` started for it. */
  children: (site: SiteDetail, early: EarlyRequest<T> | null) => ComponentChildren;
  needDomain?: boolean;
  skeleton?: SkeletonKind;
  /**
   * A request of the page's own, started with every load of the detail so that
   * both go out at once. Only the page shown on that load's answer is handed it,
   * and never once it has failed: after a retry, or a detail that changed
   * since (a domain chosen), the page asks anew. One that no page takes is
   * ended through `signal`, not read in full.
   */
  prefetch?: (siteId: string, signal: AbortSignal) => Promise<T>;
}

class Early<T> implements EarlyRequest<T> {
  failed = false;
  taken = false;
  private readonly controller = new AbortController();
  readonly answer: Promise<T>;
  constructor(
    readonly site: string,
    start: (siteId: string, signal: AbortSignal) => Promise<T>,
  ) {
    this.answer = start(site, this.controller.signal);
    // the failure is the page's to show, if it asks again and fails
    this.answer.catch(() => void (this.failed = true));
  }
  take(): Promise<T> | null {
    if (this.failed || this.controller.signal.aborted) return null;
    this.taken = true;
    return this.answer;
  }
  /** Ends it unless a page has taken it. */
  end(): void {
    if (!this.taken) this.controller.abort();
  }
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
  // The request the last render was final about: handed to the page, or
  // passed over by a state that only a new load or a new detail leaves.
  const decided = useRef<Early<T> | null>(null);

  useEffect(
    () => () => {
      ticket.current++;
      early.current?.end();
    },
    [],
  );

  // Not taken by then, it never will be: a page already shown for this site
  // (switched away from and back) has had its first load, and no page shows.
  useEffect(() => {
    const settled = decided.current;
    if (!settled || settled.taken) return;
    settled.end();
    if (early.current === settled) early.current = null;
  });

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
    early.current?.end();
    early.current = start ? new Early(siteId, start) : null;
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
        early.current?.end();
        early.current = null;
        setSite(detail);
      },
      () => undefined,
    );
  });

  decided.current = null;
  // what shows once this load has answered stays until the next load or detail
  const passOver = () => void (decided.current = loading ? null : early.current);
  if (sites === null) return <Skeletons kind={skeleton} />;

  if (!sites.some((s) => s.connected)) return <NoSitesCard />;

  if (loading && !site) return <Skeletons kind={skeleton} />;

  if (error !== null || !site) {
    passOver();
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
    passOver();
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
    passOver();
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

  const candidate = early.current;
  const handed = candidate && candidate.site === site.id && !candidate.failed ? candidate : null;
  decided.current = handed;
  return <>{children(site, handed)}</>;
}
