import { expect, it } from "vitest";
import { isLeftSite, periodScans, siteRole } from "./records";

it.each([
  ["no role: the user owns it", {}, "owner"],
  ["a null role", { role: null }, "owner"],
  ["a shared editor", { role: "editor" as const }, "editor"],
])("siteRole with %s", (_label, site, role) => {
  expect(siteRole(site)).toBe(role);
});

it.each([
  ["the report's count", { scans: 5, days: [{ day: "2025-01-01", n: 9 }] }, 5],
  ["a count of 0 is kept", { scans: 0, days: [{ day: "2025-01-01", n: 9 }] }, 0],
  ["no count: the sum of the days", { days: [{ day: "2025-01-01", n: 2 }, { day: "2025-01-02", n: 3 }] }, 5],
  ["a null count", { scans: null, days: [{ day: "2025-01-01", n: 4 }] }, 4],
])("periodScans takes %s", (_label, report, n) => {
  expect(periodScans(report)).toBe(n);
});

it("tells a left site from a members answer", () => {
  expect(isLeftSite({ left: true })).toBe(true);
  expect(isLeftSite({ canManage: false, owner: { email: "o@x.y" }, members: [] })).toBe(false);
});
