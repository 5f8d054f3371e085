import { useState } from "preact/hooks";
import type { DayCount } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { useUniqueId } from "../../foundation/ids";
import { niceScale, roundHalfUp } from "./figures";

export interface Bucket {
  from: string;
  to: string;
  n: number;
  u: number;
}

/** Long periods are drawn in 3- or 7-day bars so that bars stay readable. */
export function bucketSize(dayCount: number): number {
  if (dayCount > 120) return 7;
  if (dayCount > 45) return 3;
  return 1;
}

export function bucketDays(days: readonly DayCount[]): Bucket[] {
  const size = bucketSize(days.length);
  const out: Bucket[] = [];
  for (let i = 0; i < days.length; i += size) {
    const part = days.slice(i, i + size);
    out.push({
      from: part[0].day,
      to: part[part.length - 1].day,
      n: part.reduce((s, d) => s + (d.n || 0), 0),
      u: part.reduce((s, d) => s + (d.u || 0), 0),
    });
  }
  return out;
}

/** Below the plot: the axis row's height. */
const AXIS_PX = 22;
const MIN_BAR_PX = 2;

export interface BarChartProps {
  days: readonly DayCount[];
  /** What the chart shows: its accessible name; the total is read as its description. */
  title: string;
  height?: number;
  unique?: boolean;
}

export function BarChart({ days, title, height = 180, unique = false }: BarChartProps) {
  const { t } = useI18n();
  const f = useFormatters();
  const [hover, setHover] = useState<number | null>(null);
  const totalId = useUniqueId();
  if (days.length === 0) return null;

  const buckets = bucketDays(days);
  const scale = niceScale(Math.max(1, ...buckets.map((b) => b.n)));
  const plot = Math.max(0, height - AXIS_PX);
  const lines = scale >= 2 ? [1, 0.5, 0] : [1, 0];
  const total = buckets.reduce((s, b) => s + b.n, 0);
  const tip = hover !== null ? buckets[hover] : null;
  const middle = buckets[Math.floor(buckets.length / 2)];

  return (
    <div class={"qd-chart" + (unique ? " has-unique" : "")} style={{ height: height + "px" }}>
      <div class="qd-chart-plot" style={{ height: plot + "px" }}>
        <div class="qd-chart-grid" aria-hidden="true">
          {lines.map((fraction) => (
            <div key={fraction} class="qd-chart-line" style={{ bottom: fraction * 100 + "%" }}>
              <span>{f.num(roundHalfUp(scale * fraction))}</span>
            </div>
          ))}
        </div>
        <div
          class="qd-chart-bars"
          role="img"
          aria-label={title}
          aria-describedby={totalId}
          onMouseLeave={() => setHover(null)}
        >
          {buckets.map((b, i) => (
            <div
              key={b.from}
              class={"qd-bar" + (hover === i ? " is-hover" : "")}
              style={{ height: Math.max(MIN_BAR_PX, (b.n / scale) * plot) + "px" }}
              onMouseEnter={() => setHover(i)}
            >
              {unique && b.n > 0 && <div class="qd-bar-u" style={{ height: Math.min(100, (b.u / b.n) * 100) + "%" }} />}
            </div>
          ))}
        </div>
        {tip && hover !== null && (
          <div class="qd-chart-tip" style={{ left: ((hover + 0.5) / buckets.length) * 100 + "%" }}>
            <strong>{f.num(tip.n)}</strong>
            {unique && <span class="qd-chart-tip-u">{t.uniqueCount(f.num(tip.u))}</span>}
            <span>{tip.from === tip.to ? f.dayLabel(tip.from) : f.dayLabel(tip.from) + " – " + f.dayLabel(tip.to)}</span>
          </div>
        )}
      </div>
      <span id={totalId} hidden>
        {t.total + " " + f.num(total)}
      </span>
      <div class="qd-chart-axis" aria-hidden="true">
        <span>{f.dayLabel(buckets[0].from)}</span>
        <span>{f.dayLabel(middle.from)}</span>
        <span>{f.dayLabel(buckets[buckets.length - 1].to)}</span>
      </div>
    </div>
  );
}
