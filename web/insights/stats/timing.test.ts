import { afterEach, expect, it } from "vitest";
import { campaignGroups, codeChoices, codeRows, deriveMeasure } from "./timing";
import type { SiteStatsReport } from "../../foundation/account/records";

afterEach(() => performance.clearMeasures());

it("keeps a bounded number of its timing records however often the page derives", () => {
  const report = { items: {}, codes: {}, meta: [] } as unknown as SiteStatsReport;
  for (let i = 0; i < 1000; i++) {
    codeRows(report);
    codeChoices(report);
    campaignGroups(report, "campaign");
  }
  const held = performance.getEntriesByName(deriveMeasure, "measure").length;
  expect(held).toBeGreaterThan(0);
  expect(held).toBeLessThanOrEqual(100);
});
