// The page's derived tables, each call recorded as a user-timing measure of
// the time it took, so a benchmark in the real webview can read it; a few
// microseconds per call.

import * as derive from "./derive";
import { recordMeasure } from "../../foundation/userTiming";

export { displayName, splitPlaceKey, type Grouping } from "./derive";

export const deriveMeasure = "pel:stats-derive";

function measured<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  return (...args) => {
    const start = performance.now();
    try {
      return fn(...args);
    } finally {
      // a benchmark clears them and sums one render's: far fewer than this
      recordMeasure(deriveMeasure, start, 100);
    }
  };
}

export const codeRows = measured(derive.codeRows);
export const codeChoices = measured(derive.codeChoices);
export const campaignGroups = measured(derive.campaignGroups);
