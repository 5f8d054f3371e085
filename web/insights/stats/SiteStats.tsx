import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { downloadStatsCsv, fetchSiteStats } from "../../foundation/account/endpoints";
import { periodScans, type SiteDetail, type SiteStatsReport, type StatsDays } from "../../foundation/account/records";
import { groupEntry, type Dictionary, type Lang } from "../../foundation/dictionaries";
import { localeTag, type FormatterSet } from "../../foundation/formatters";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../../app-shell/appContext";
import { Card, EmptyState, Kpi, MenuButton, SkeletonPanel, Spinner, TabPanel, flagEmoji, rovingKeys } from "../../app-shell/kit";
import {
  BarChart,
  busiestCell,
  CardTabs,
  deltaPercent,
  HeatMap,
  heatMatrix,
  hourLabel,
  roundRatio,
  ShareList,
  TrendDelta,
  type ShareRow,
} from "../charts";
import { campaignGroups, codeChoices, codeRows, displayName, splitPlaceKey, type Grouping } from "./derive";
import { useUniqueId } from "../../foundation/ids";
import { focusLost } from "../../foundation/focusKeeper";

type PlacesTab = "countries" | "regions" | "cities";
type TechTab = "devices" | "os" | "browsers" | "langs";

export const periods: readonly StatsDays[] = [7, 30, 90, 365];
const LIST_ROWS = 10;
const CAMPAIGN_ROWS = 8;

/** S / D with one decimal at most, halves up. */
export function perDay(scans: number, days: number): number {
  return roundRatio(scans, days, 10) / 10;
}

/** S / U with two decimals at most, halves up; null without unique scans. */
export function perPerson(scans: number, unique: number): number | null {
  return unique > 0 ? roundRatio(scans, unique, 100) / 100 : null;
}

export function bestMoment(report: SiteStatsReport, t: Dictionary, lang: Lang): string {
  const cell = busiestCell(heatMatrix(report.heat));
  return cell ? t.weekdaysShort[cell.day] + " · " + hourLabel(cell.hour, lang) : "—";
}

// Made once per language: the engine's formatters, made on every render,
// piled up in the web process.
const languageNames = new Map<Lang, Intl.DisplayNames>();
const perPersonFormats = new Map<Lang, Intl.NumberFormat>();

function perPersonFormat(lang: Lang): Intl.NumberFormat {
  let fmt = perPersonFormats.get(lang);
  if (!fmt) perPersonFormats.set(lang, (fmt = new Intl.NumberFormat(localeTag(lang), { maximumFractionDigits: 2 })));
  return fmt;
}

export function languageName(code: string, lang: Lang): string {
  try {
    let names = languageNames.get(lang);
    if (!names) languageNames.set(lang, (names = new Intl.DisplayNames([localeTag(lang)], { type: "language", fallback: "none" })));
    const name = names.of(code);
    if (!name) return code;
    return name.charAt(0).toLocaleUpperCase(localeTag(lang)) + name.slice(1);
  } catch {
    return code;
  }
}

export function placeRows(report: SiteStatsReport, tab: PlacesTab, t: Dictionary, f: FormatterSet): ShareRow[] {
  if (tab === "countries") {
    return (report.countries ?? []).slice(0, LIST_ROWS).map((c) => ({
      key: c.country || "?",
      label: flagEmoji(c.country ?? "") + " " + f.country(c.country),
      n: c.n,
    }));
  }
  return (report[tab] ?? []).slice(0, LIST_ROWS).map((r) => {
    const [code, name] = splitPlaceKey(r.key);
    return { key: r.key, label: flagEmoji(code) + " " + (name || t.unknown), n: r.n };
  });
}

export function techRows(report: SiteStatsReport, tab: TechTab, t: Dictionary, lang: Lang): ShareRow[] {
  if (tab === "devices") {
    return (report.devices ?? []).slice(0, LIST_ROWS).map((d) => ({
      key: d.device,
      label: d.device === "tablet" ? t.tablet : d.device === "desktop" ? t.desktop : t.mobile,
      n: d.n,
    }));
  }
  const label =
    tab === "os"
      ? (k: string) => groupEntry(t.osNames, k) ?? k
      : tab === "browsers"
        ? (k: string) => groupEntry(t.browserNames, k) ?? k
        : (k: string) => languageName(k, lang);
  return (report[tab] ?? []).slice(0, LIST_ROWS).map((r) => ({ key: r.key, label: label(r.key), n: r.n }));
}

const periodKeys = rovingKeys("both", '[role="radio"]', true);

function Muted({ text, small }: { text: string; small?: boolean }) {
  return <p class={"qd-muted" + (small ? " qd-small" : "")}>{text}</p>;
}

export function SiteStats({ site }: { site: SiteDetail }) {
  const { t, lang, errorText } = useI18n();
  const f = useFormatters();
  const { focus, clearFocus } = useAppContext();
  const [slug, setSlug] = useState<string>(() => (focus && "slug" in focus ? focus.slug : ""));
  const [days, setDays] = useState<StatsDays>(30);
  const [report, setReport] = useState<SiteStatsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [placesTab, setPlacesTab] = useState<PlacesTab>("countries");
  const [techTab, setTechTab] = useState<TechTab>("devices");
  const [grouping, setGrouping] = useState<Grouping>("campaign");
  const panels = useUniqueId();
  const latest = useRef(0);
  // A row picked from the table takes the table away: the code selector, now
  // showing that code, stands in for the focus it held.
  const page = useRef<HTMLDivElement>(null);
  const pickedFromTable = useRef(false);
  useLayoutEffect(() => {
    if (!pickedFromTable.current) return;
    pickedFromTable.current = false;
    if (focusLost()) page.current?.querySelector<HTMLElement>(".qd-toolbar select")?.focus();
  });

  // The hand-over is taken once, so that a later visit starts on all codes.
  useEffect(() => {
    if (focus && "slug" in focus) clearFocus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const seq = ++latest.current;
    setLoading(true);
    setError(null);
    fetchSiteStats(site.id, days, slug || undefined).then(
      (r) => {
        if (seq !== latest.current) return;
        setReport(r);
        setLoading(false);
      },
      (e: unknown) => {
        if (seq !== latest.current) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
  }, [site.id, days, slug, errorText]);

  // An answer that settles after the page has gone is dropped.
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );

  const rows = useMemo(() => (report ? codeRows(report) : []), [report]);
  const choices = useMemo(() => (report ? codeChoices(report, slug) : []), [report, slug]);
  const groups = useMemo(() => (report ? campaignGroups(report, grouping) : []), [report, grouping]);

  if (error !== null) {
    return <EmptyState icon="alert" title={error} />;
  }
  if (!report) return <SkeletonPanel kind="stats" />;

  const S = periodScans(report);
  const U = report.unique ?? 0;
  const P = report.previous ?? null;
  const pp = perPerson(S, U);
  const hasPrev = !!P;
  const pick = (s: string) => setSlug(s);
  const exportCsv = (details: boolean) => {
    // A failure reaches the error log as an unhandled rejection; the page shows nothing.
    void downloadStatsCsv(site.id, days, details);
  };

  const places = placeRows(report, placesTab, t, f);
  const tech = techRows(report, techTab, t, lang);
  const G = groups.reduce((s, g) => s + g.n, 0);
  const campaignRows: ShareRow[] = groups.slice(0, CAMPAIGN_ROWS).map((g) => ({
    key: g.key,
    label: g.key || (grouping === "category" ? t.noCategory : t.noUtm),
    none: !g.key,
    n: g.n,
    note: t.codesCount(g.codes),
    figures: (
      <>
        {f.num(g.n)} <TrendDelta pct={hasPrev ? deltaPercent(g.n, g.prev) : null} />
      </>
    ),
  }));

  const chartTitle = slug ? displayName(report, slug) : t.allQr;

  return (
    <div class="qd-stats" ref={page}>
      {site.countScans === false && <p class="qd-banner">{t.countingOff}</p>}
      <div class="qd-toolbar qd-toolbar-plain">
        <label class="qd-select">
          <Icon name="qr" size={16} />
          <select aria-label={t.allQr} value={slug} onChange={(e) => pick((e.currentTarget as HTMLSelectElement).value)}>
            <option value="">{t.allQr}</option>
            {choices.map((c) => (
              <option key={c.slug} value={c.slug}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <div class="qd-segmented" role="radiogroup" aria-label={t.periodLabel} onKeyDown={periodKeys}>
          {periods.map((d) => (
            <button
              key={d}
              type="button"
              role="radio"
              aria-checked={d === days}
              tabIndex={d === days ? 0 : -1}
              class={d === days ? "is-on" : undefined}
              onClick={() => setDays(d)}
            >
              {t[`period${d}`]}
            </button>
          ))}
        </div>
        {loading && <Spinner />}
        <div class="qd-toolbar-end">
          <MenuButton
            label={t.exportCsv}
            trigger={
              <>
                <Icon name="download" size={16} />
                {t.exportCsv}
              </>
            }
            items={[
              { label: t.exportScans, icon: "download", onClick: () => exportCsv(false) },
              { label: t.exportDetails, icon: "download", onClick: () => exportCsv(true) },
            ]}
          />
        </div>
      </div>

      <div class="qd-kpis qd-kpis-5">
        <Kpi label={t.kpiScans} value={f.num(S)} sub={<TrendDelta pct={deltaPercent(S, P?.scans)} />} />
        <Kpi label={t.kpiUnique} value={f.num(U)} sub={<TrendDelta pct={deltaPercent(U, P?.unique)} />} />
        <Kpi label={t.kpiPerDay} value={f.num(perDay(S, days))} sub={t.allTime(f.num(report.total ?? 0))} />
        <Kpi
          label={t.kpiPerPerson}
          value={pp === null ? "—" : perPersonFormat(lang).format(pp)}
          sub={t.kpiPerPersonHint}
        />
        <Kpi label={t.kpiBestMoment} value={bestMoment(report, t, lang)} sub={t.localTime} />
      </div>

      <Card
        title={chartTitle}
        action={
          <div class="qd-legend">
            <span class="is-all">{t.kpiScans}</span>
            <span class="is-unique">{t.kpiUnique}</span>
          </div>
        }
      >
        {S > 0 ? <BarChart days={report.days ?? []} title={t.kpiScans + " · " + chartTitle} height={230} unique /> : <Muted text={t.noScans} />}
      </Card>

      <div class="qd-grid-2">
        <Card title={t.heatTitle}>{S > 0 ? <HeatMap heat={report.heat} /> : <Muted text={t.noScans} small />}</Card>
        <Card
          title={t.places}
          action={
            <CardTabs
              panel={panels + "places"}
              value={placesTab}
              onChange={setPlacesTab}
              options={[
                ["countries", t.countries],
                ["regions", t.regions],
                ["cities", t.cities],
              ]}
            />
          }
        >
          <TabPanel id={panels + "places"} tab={placesTab}>
            {places.length ? <ShareList rows={places} /> : <Muted text={t.noScans} small />}
          </TabPanel>
        </Card>
      </div>

      <div class="qd-grid-2">
        <Card
          title={t.tech}
          action={
            <CardTabs
              panel={panels + "tech"}
              value={techTab}
              onChange={setTechTab}
              options={[
                ["devices", t.devices],
                ["os", t.systems],
                ["browsers", t.browsers],
                ["langs", t.languages],
              ]}
            />
          }
        >
          <TabPanel id={panels + "tech"} tab={techTab}>
            {tech.length ? <ShareList rows={tech} /> : <Muted text={t.noScans} small />}
          </TabPanel>
        </Card>
        {!slug && (
          <Card
            title={t.campaigns}
            action={
              <CardTabs
                panel={panels + "groups"}
                value={grouping}
                onChange={setGrouping}
                options={[
                  ["campaign", t.groupCampaign],
                  ["source", t.groupSource],
                  ["medium", t.groupMedium],
                  ["category", t.groupCategory],
                ]}
              />
            }
          >
            <TabPanel id={panels + "groups"} tab={grouping}>
              {campaignRows.length ? (
                <ShareList rows={campaignRows} total={G} className="qd-campaigns" />
              ) : (
                <Muted text={t.campaignsEmpty} small />
              )}
            </TabPanel>
            <p class="qd-muted qd-small qd-campaigns-hint">{t.campaignsHint}</p>
          </Card>
        )}
      </div>

      {!slug && (
        <Card title={t.byQr} className="qd-card-flush">
          {rows.length === 0 ? (
            <p class="qd-muted qd-pad">{t.topEmpty}</p>
          ) : (
            <table class="qd-table">
              <thead>
                <tr>
                  <th>{t.colQr}</th>
                  <th class="num">{t.colPeriod}</th>
                  <th class="num">{t.kpiUnique}</th>
                  <th class="num">{t.colTrend}</th>
                  <th class="num">{t.total}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  // the whole row answers the pointer; the keyboard reaches it through the name's button
                  <tr
                    key={r.slug}
                    onClick={() => {
                      pickedFromTable.current = true;
                      pick(r.slug);
                    }}
                  >
                    <td class="qd-table-name">
                      <button type="button" class="qd-table-pick">
                        <strong>{displayName(report, r.slug)}</strong>
                        <span>{"/" + r.slug}</span>
                      </button>
                    </td>
                    <td class="num">{f.num(r.n)}</td>
                    <td class="num">{f.num(r.u)}</td>
                    <td class="num">
                      <TrendDelta pct={hasPrev ? deltaPercent(r.n, r.prev) : null} />
                    </td>
                    <td class="num">{f.num(r.total)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </Card>
      )}
    </div>
  );
}
