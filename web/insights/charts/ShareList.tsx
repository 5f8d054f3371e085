import type { ComponentChildren } from "preact";
import { nbsp } from "../../foundation/dictionaries";
import { useFormatters } from "../../foundation/i18n";
import { roundRatio } from "./figures";

export interface ShareRow {
  /** Unique within the list. */
  key: string;
  label: ComponentChildren;
  n: number;
  /** Shown small after the label. */
  note?: ComponentChildren;
  /** A stand-in label (no value), shown muted. */
  none?: boolean;
  /** Replaces the count and percentage. */
  figures?: ComponentChildren;
}

/**
 * Share bars in the order given. `total` is the whole the bars are measured
 * against; by default the sum of the rows shown.
 */
export function ShareList({ rows, total, className }: { rows: readonly ShareRow[]; total?: number; className?: string }) {
  const f = useFormatters();
  const sum = total ?? rows.reduce((s, r) => s + r.n, 0);
  const whole = sum > 0 ? sum : 1;
  return (
    // the role again: the engine drops it from a list drawn without markers
    <ul class={"qd-share" + (className ? " " + className : "")} role="list">
      {rows.map((row) => {
        const p = roundRatio(row.n, whole, 100);
        return (
          <li key={row.key} class="qd-share-row">
            <span class="qd-share-head">
              <span class={"qd-share-label" + (row.none ? " is-none" : "")}>{row.label}</span>
              {row.note !== undefined && <span class="qd-share-note">{row.note}</span>}
              {/* a word break for screen readers, which would glue the note to the figures */}
              {row.note !== undefined && <span class="sr-only">{nbsp}</span>}
            </span>
            <span class="qd-share-fig">
              {row.figures ?? (
                <>
                  {f.num(row.n)} <span class="qd-share-pct">{p}%</span>
                </>
              )}
            </span>
            <span class="qd-share-bar" aria-hidden="true">
              <span class="qd-share-fill" style={{ width: Math.max(0, Math.min(100, p)) + "%" }} />
            </span>
          </li>
        );
      })}
    </ul>
  );
}
