import { useEffect, useState } from "preact/hooks";
import { fetchOverviewStats } from "../../foundation/account/endpoints";
import type { OverviewStats, SiteSummary } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../../app-shell/appContext";
import { Card, EmptyState, Kpi, PageHeader, Skeleton } from "../../app-shell/kit";
import { NoSitesCard, useAccountFailure } from "../../app-shell/site";
import { BarChart } from "../charts";

export interface TopCode {
  siteId: string;
  slug: string;
  last30: number;
  total: number;
}

const TOP_COUNT = 6;
const emptyStats: OverviewStats = { days: [], sites: [] };
// A figure that could not be had: never a zero, which would read as no scans.
const UNKNOWN = "\u2014";

/** Every site's top codes, most scanned first; ties keep the answer's order. */
export function topCodes(stats: OverviewStats, count = TOP_COUNT): TopCode[] {
  const all = (stats.sites ?? []).flatMap((s) =>
    (s.top ?? []).map((c) => ({ siteId: s.id, slug: c.slug, last30: c.last30 ?? 0, total: c.total ?? 0 })),
  );
  // Array sort is stable, so equal entries keep their order.
  all.sort((a, b) => b.last30 - a.last30 || b.total - a.total);
  return all.slice(0, count);
}

export function siteName(sites: readonly SiteSummary[] | null, id: string): string {
  const s = sites?.find((x) => x.id === id);
  return s?.name || s?.shortName || id;
}

function ChartPlaceholder() {
  return <div class="qd-chart-ph" aria-hidden="true" aria-busy="true" />;
}

function TopPlaceholder() {
  return (
    <div class="qd-top-ph" aria-hidden="true" aria-busy="true">
      {[70, 60, 50, 40].map((w) => (
        <div key={w} class="qd-top-ph-row">
          <Skeleton w={26} h={26} r={8} />
          <div class="qd-top-ph-lines">
            <Skeleton w={w + "%"} h={14} />
            <Skeleton w="40%" h={10} />
          </div>
          <Skeleton w={40} h={16} />
        </div>
      ))}
    </div>
  );
}

export function OverviewPage() {
  const { t, errorText } = useI18n();
  const f = useFormatters();
  const { account, sites, go, setSiteId } = useAppContext();
  const [stats, setStats] = useState<OverviewStats | null>(null);
  // a failed statistics request, told in the current language; never toasted
  const [failed, setFailed] = useState<{ error: unknown } | null>(null);

  // Each load, the first and every Try again, shows its placeholders until it answers.
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    let live = true;
    setFailed(null);
    setStats(null);
    fetchOverviewStats().then(
      (s) => {
        if (live) setStats(s ?? emptyStats);
      },
      (error: unknown) => {
        if (!live) return;
        setFailed({ error });
        setStats(emptyStats);
      },
    );
    return () => {
      live = false;
    };
  }, [loads]);
  const retry = (
    <button type="button" class="qd-btn" onClick={() => setLoads((n) => n + 1)}>
      {t.retry}
    </button>
  );

  const connected = sites ? sites.filter((s) => s.connected) : null;
  const sitesFailed = useAccountFailure() !== null;
  const days = stats?.days ?? [];
  const scans30 = stats ? days.reduce((sum, d) => sum + (d.n || 0), 0) : null;
  const scansTotal = stats ? (stats.sites ?? []).reduce((sum, s) => sum + (s.total || 0), 0) : null;
  const top = stats ? topCodes(stats) : [];
  const firstName = (account?.firstName ?? "").trim();
  const failure = failed ? errorText(failed.error) : null;
  const scanFigure = (n: number | null) => (failure !== null ? UNKNOWN : n === null ? null : f.num(n));

  const openCode = (c: TopCode) => {
    setSiteId(c.siteId);
    go("stats", { slug: c.slug });
  };

  return (
    <div class="qd-page qd-overview">
      <PageHeader
        title={firstName ? t.hello(firstName) : t.helloAnon}
        text={t.overviewText}
        action={
          connected && connected.length > 0 ? (
            <button type="button" class="qd-btn qd-btn-primary" onClick={() => go("qrcodes", { create: true })}>
              <Icon name="plus" size={16} />
              {t.quickNew}
            </button>
          ) : undefined
        }
      />
      <div class="qd-kpis qd-kpis-3">
        <Kpi label={t.kpiScans30} value={scanFigure(scans30)} />
        <Kpi label={t.kpiScansTotal} value={scanFigure(scansTotal)} />
        <Kpi label={t.kpiSites} value={connected === null ? null : sitesFailed ? UNKNOWN : f.num(connected.length)} />
      </div>
      {connected && connected.length === 0 ? (
        <NoSitesCard />
      ) : (
        <div class="qd-grid-2">
          <Card
            title={t.scansChart}
            action={
              <button type="button" class="qd-link" onClick={() => go("stats")}>
                {t.quickStats}
                <Icon name="arrow" size={14} />
              </button>
            }
          >
            {stats === null ? (
              <ChartPlaceholder />
            ) : failure !== null ? (
              <EmptyState icon="alert" title={failure} action={retry} />
            ) : scans30 !== null && scans30 > 0 ? (
              <BarChart days={days} title={t.scansChart} />
            ) : (
              <EmptyState icon="stats" title={t.noScans} text={t.topEmpty} />
            )}
          </Card>
          <Card title={t.topQr}>
            {stats === null ? (
              <TopPlaceholder />
            ) : failure !== null ? (
              <div class="qd-top-failed">
                <p class="qd-muted qd-small">{failure}</p>
                {retry}
              </div>
            ) : top.length === 0 ? (
              <p class="qd-muted qd-small">{t.topEmpty}</p>
            ) : (
              <ol class="qd-top" role="list">
                {top.map((c, i) => (
                  <li key={c.siteId + "/" + c.slug} class="qd-top-row">
                    <span class="qd-top-rank">{i + 1}</span>
                    <button type="button" class="qd-top-name" onClick={() => openCode(c)}>
                      <strong>{"/" + c.slug}</strong>
                      {connected && connected.length > 1 && (
                        <span class="qd-muted qd-small">{siteName(sites, c.siteId)}</span>
                      )}
                    </button>
                    <span class="qd-top-n">
                      {f.num(c.last30)}
                      <span>{t.last30}</span>
                    </span>
                  </li>
                ))}
              </ol>
            )}
          </Card>
        </div>
      )}
    </div>
  );
}
