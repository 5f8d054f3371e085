import { afterEach, describe, expect, it } from "vitest";
import { recordMeasure } from "./userTiming";

const held = (name: string) => performance.getEntriesByName(name, "measure").length;

describe("recordMeasure", () => {
  afterEach(() => performance.clearMeasures());

  it.each([
    ["the last one only", 1, 500, 1],
    ["a bounded number", 50, 500, 50],
    ["all of a few", 50, 30, 30],
  ])("keeps %s over many records", (_, keep, times, left) => {
    for (let i = 0; i < times; i++) recordMeasure("t:rec", performance.now(), keep);
    expect(held("t:rec")).toBe(left);
    // the newest one is always there to read
    expect(performance.getEntriesByName("t:rec").at(-1)!.startTime).toBeGreaterThan(0);
  });

  it("leaves other names alone", () => {
    performance.measure("t:other", { start: 0, end: 1 });
    for (let i = 0; i < 5; i++) recordMeasure("t:rec", performance.now(), 1);
    expect(held("t:other")).toBe(1);
  });
});
