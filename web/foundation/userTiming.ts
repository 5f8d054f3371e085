// User-timing measures that benchmarks read in the real webview. The engine
// keeps every entry until it is cleared, so a name recorded on each visit or
// render would pile up over a long session: once `keep` entries of a name are
// held they are cleared before the next one is added.

export function recordMeasure(name: string, start: number, keep: number): void {
  try {
    if (performance.getEntriesByName(name, "measure").length >= keep) performance.clearMeasures(name);
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // no user timing here: nothing is recorded
  }
}
