// The page's derived tables, each call recorded as a user-timing measure of
// the time it took, so a benchmark in the real webview can read it; a few
// microseconds per call.

import * as derive from "./derive";

export { displayName, splitPlaceKey, type Grouping } from "./derive";

export const deriveMeasure = "pel:stats-derive";

function measured<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  return (...args) => {
    const start = performance.now();
    try {
      return fn(...args);
    } finally {
      try {
        performance.measure(deriveMeasure, { start, end: performance.now() });
      } catch {
        // no user timing here: nothing is recorded
      }
    }
  };
}

export const codeRows = measured(derive.codeRows);
export const codeChoices = measured(derive.codeChoices);
export const campaignGroups = measured(derive.campaignGroups);
