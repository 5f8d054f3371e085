// Time spent deriving the page's tables, recorded as user-timing measures so
// a benchmark in the real webview can read it; a few microseconds per call.

export const deriveMeasure = "pel:stats-derive";

export function timed<T>(fn: () => T): T {
  const start = performance.now();
  try {
    return fn();
  } finally {
    try {
      performance.measure(deriveMeasure, { start, end: performance.now() });
    } catch {
      // no user timing here: nothing is recorded
    }
  }
}
