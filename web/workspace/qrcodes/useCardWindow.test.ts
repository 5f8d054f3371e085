import { windowFrom, windowOf } from "./useCardWindow";

describe("the rows of a long list that are drawn", () => {
  // four columns, rows of 300 px with their gap, a view 860 px high
  const g = (top: number) => ({ columns: 4, pitch: 300, top, view: 860 });

  test.each([
    { what: "a short list, whole", count: windowFrom, top: -3000, keep: -1, want: { start: 0, end: windowFrom, before: 0, after: 0 } },
    // rows 0 to 3 meet the view and the 500 px below it; the other 246 rows are padding
    { what: "the top of a long list", count: 1000, top: 200, keep: -1, want: { start: 0, end: 16, before: 0, after: 246 * 300 } },
    // scrolled 30,000 px: rows 98 to 104 (the view and 500 px on each side)
    { what: "further down", count: 1000, top: -30000, keep: -1, want: { start: 392, end: 420, before: 98 * 300, after: 145 * 300 } },
    { what: "the end, with its last row short", count: 1001, top: -74700, keep: -1, want: { start: 988, end: 1001, before: 247 * 300, after: 0 } },
    // the focused card is in row 1: the rows from the one above it on are drawn
    { what: "the focused card stays drawn", count: 1000, top: -30000, keep: 5, want: { start: 0, end: 420, before: 0, after: 145 * 300 } },
    // a focused card in the last row drawn: the row after it is drawn too, for the next Tab
    { what: "the row after the focused one", count: 1000, top: 200, keep: 15, want: { start: 0, end: 20, before: 0, after: 245 * 300 } },
    // and in the first row drawn: the row before it, for Shift+Tab
    { what: "the row before the focused one", count: 1000, top: -30000, keep: 392, want: { start: 388, end: 420, before: 97 * 300, after: 145 * 300 } },
    { what: "and below", count: 1000, top: 200, keep: 999, want: { start: 0, end: 1000, before: 0, after: 0 } },
    // the list has just got shorter under a view far down it
    { what: "a view past the end", count: 1000, top: -90000, keep: -1, want: { start: 996, end: 1000, before: 249 * 300, after: 0 } },
  ])("$what", ({ count, top, keep, want }) => {
    expect(windowOf(count, g(top), keep)).toEqual(want);
  });

  test("every card is drawn or padded for exactly once, wherever the view is", () => {
    for (const count of [151, 999, 1000, 5003]) {
      const rows = Math.ceil(count / 4);
      for (let top = 500; top > -rows * 300 - 1000; top -= 777) {
        const w = windowOf(count, g(top));
        expect(w.start % 4).toBe(0);
        expect(w.end).toBeGreaterThan(w.start);
        expect(w.before / 300).toBe(w.start / 4);
        expect(w.before + Math.ceil((w.end - w.start) / 4) * 300 + w.after).toBe(rows * 300);
      }
    }
  });
});
