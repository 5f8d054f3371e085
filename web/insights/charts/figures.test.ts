import { describe, expect, it } from "vitest";
import { busiestCell, deltaPercent, heatMatrix, hourLabel, niceScale, roundHalfUp, roundRatio } from "./figures";

describe("rounding halves upward", () => {
  it.each([
    [12.5, 13],
    [-12.5, -12],
    [0.5, 1],
    [-0.5, 0],
    [2.4999, 2],
    [-2.6, -3],
    [0, 0],
  ])("roundHalfUp(%s) = %s", (x, want) => {
    expect(roundHalfUp(x)).toBe(want);
  });

  it.each([
    // 29 / 200 * 100 is 14.499999... in floating point; the true value 14.5 rounds up
    [29, 200, 100, 15],
    [1, 3, 100, 33],
    [2, 3, 100, 67],
    [10, 7, 10, 14],
    [1, 365, 10, 0],
    [201, 200, 100, 101],
  ])("roundRatio(%s, %s, %s) = %s", (part, whole, scale, want) => {
    expect(roundRatio(part, whole, scale)).toBe(want);
  });
});

describe("deltaPercent", () => {
  it.each([
    [7, 8, -12],
    [9, 8, 13],
    [8, 8, 0],
    [0, 5, -100],
    [10, 4, 150],
    [1, 3, -67],
    [5, 0, null],
    [5, undefined, null],
    [5, null, null],
    [0, 0, null],
  ])("(%s, %s) = %s", (current, previous, want) => {
    expect(deltaPercent(current, previous as number | null | undefined)).toBe(want);
  });
});

describe("niceScale", () => {
  it.each([
    [1, 1],
    [0, 1],
    [2, 2],
    [3, 5],
    [7, 10],
    [10, 10],
    [11, 20],
    [23, 25],
    [25, 25],
    [26, 50],
    [100, 100],
    [260, 500],
    [999, 1000],
    [1000, 1000],
    [1001, 2000],
  ])("niceScale(%s) = %s", (max, want) => {
    expect(niceScale(max)).toBe(want);
  });
});

describe("hour labels", () => {
  it.each([
    [0, "0 h", "12 am"],
    [6, "6 h", "6 am"],
    [11, "11 h", "11 am"],
    [12, "12 h", "12 pm"],
    [14, "14 h", "2 pm"],
    [18, "18 h", "6 pm"],
    [23, "23 h", "11 pm"],
  ])("hour %s reads %s / %s", (h, fr, en) => {
    expect(hourLabel(h, "fr")).toBe(fr);
    expect(hourLabel(h, "en")).toBe(en);
  });
});

describe("heat matrix", () => {
  it("fills a missing or short matrix with zeros to 7 by 24", () => {
    const m = heatMatrix([[1, 2], null as unknown as number[]]);
    expect(m).toHaveLength(7);
    expect(m.every((r) => r.length === 24)).toBe(true);
    expect(m[0].slice(0, 3)).toEqual([1, 2, 0]);
    expect(heatMatrix(undefined).flat().every((v) => v === 0)).toBe(true);
  });

  it("takes the earliest of equal busiest cells, day first then hour", () => {
    const m = heatMatrix(null);
    m[1][8] = 5; // Tuesday 8
    m[0][9] = 5; // Monday 9
    expect(busiestCell(m)).toEqual({ day: 0, hour: 9 });
    m[6][23] = 6;
    expect(busiestCell(m)).toEqual({ day: 6, hour: 23 });
  });

  it("has no busiest cell when every count is 0", () => {
    expect(busiestCell(heatMatrix(null))).toBeNull();
  });
});
