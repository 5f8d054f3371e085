// Arithmetic shared by the scan figures. Percentages and averages round
// halves upward (toward +infinity), so -12.5 gives -12 and 12.5 gives 13.

import type { Lang } from "../../foundation/dictionaries";

/** Rounds to the nearest integer, halves toward +infinity. */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

/**
 * Rounds part / whole to an integer. The quotient of two integers lands on an
 * exact half only when the true value is one, whereas multiplying a quotient
 * by 100 first can turn 14.5 into 14.499999.
 */
export function roundRatio(part: number, whole: number, scale = 1): number {
  return roundHalfUp((part * scale) / whole);
}

/** The whole percentage of change, or null when there is nothing to compare with. */
export function deltaPercent(current: number, previous: number | null | undefined): number | null {
  if (previous === null || previous === undefined || previous === 0 || !Number.isFinite(previous)) return null;
  return roundRatio(current - previous, previous, 100);
}

/** The top of the chart's scale: the first of 1, 2, 2.5, 5, 10 times a power of ten not below max. */
export function niceScale(max: number): number {
  const m = Math.max(1, max);
  let t = Math.pow(10, Math.floor(Math.log10(m)));
  // log10 can land a hair off an exact power of ten
  if (t * 10 <= m) t *= 10;
  if (t > m) t /= 10;
  for (const f of [1, 2, 2.5, 5, 10]) {
    if (f * t >= m) return f * t;
  }
  return 10 * t;
}

/** French "14 h"; English "2 pm", with 12 for hour 0. */
export function hourLabel(h: number, lang: Lang): string {
  if (lang === "fr") return h + " h";
  return (h % 12 === 0 ? 12 : h % 12) + " " + (h < 12 ? "am" : "pm");
}

/** Seven rows of 24 counts, whatever shape the given matrix has. */
export function heatMatrix(heat: readonly (readonly number[] | null | undefined)[] | null | undefined): number[][] {
  return Array.from({ length: 7 }, (_, d) =>
    Array.from({ length: 24 }, (_, h) => {
      const v = heat?.[d]?.[h];
      return typeof v === "number" && Number.isFinite(v) ? v : 0;
    }),
  );
}

/** The busiest cell: ties go to the earliest day, then the earliest hour; null when all are 0. */
export function busiestCell(heat: readonly (readonly number[])[]): { day: number; hour: number } | null {
  let best: { day: number; hour: number } | null = null;
  let max = 0;
  heat.forEach((row, day) =>
    row.forEach((v, hour) => {
      if (v > max) {
        max = v;
        best = { day, hour };
      }
    }),
  );
  return best;
}
