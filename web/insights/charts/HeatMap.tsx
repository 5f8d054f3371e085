import { useState } from "preact/hooks";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { heatMatrix, hourLabel } from "./figures";

const HOUR_MARKS = new Set([0, 6, 12, 18]);

/** The accent share of a cell's colour, in percent: at least 12 for any scan, 100 for the busiest. */
export function heatIntensity(v: number, max: number): number {
  if (v <= 0) return 0;
  return (0.12 + (v / Math.max(1, max)) * 0.88) * 100;
}

export function HeatMap({ heat }: { heat: readonly (readonly number[])[] | null | undefined }) {
  const { t, lang } = useI18n();
  const f = useFormatters();
  const [hover, setHover] = useState<{ day: number; hour: number } | null>(null);
  const m = heatMatrix(heat);
  const max = Math.max(1, ...m.flat());
  const line = hover
    ? t.heatCell(t.weekdays[hover.day], hourLabel(hover.hour, lang), f.num(m[hover.day][hover.hour]))
    : t.heatHint;

  return (
    <div class="qd-heat" onMouseLeave={() => setHover(null)}>
      <div class="qd-heat-grid" role="img" aria-label={t.heatTitle}>
        {m.map((row, day) => (
          <div key={day} class="qd-heat-row">
            <span class="qd-heat-day">{t.weekdaysShort[day]}</span>
            {row.map((v, hour) => (
              <span
                key={hour}
                class={"qd-heat-cell" + (hover?.day === day && hover.hour === hour ? " is-hover" : "")}
                onMouseEnter={() => setHover({ day, hour })}
              >
                {/* the accent laid over the empty colour at the cell's share; no
                    custom property in an inline style, which the engine kept
                    for each cell long after the page had gone */}
                {v > 0 && <span class="qd-heat-fill" style={{ opacity: +(heatIntensity(v, max) / 100).toFixed(4) }} />}
              </span>
            ))}
          </div>
        ))}
      </div>
      <div class="qd-heat-row qd-heat-hours" aria-hidden="true">
        <span />
        {Array.from({ length: 24 }, (_, h) => (
          <span key={h}>{HOUR_MARKS.has(h) ? hourLabel(h, lang) : ""}</span>
        ))}
      </div>
      <div class="qd-heat-tip">{line}</div>
    </div>
  );
}
