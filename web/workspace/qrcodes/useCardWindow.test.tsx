import { fireEvent, render, waitFor } from "@testing-library/preact";
import { useRef } from "preact/hooks";
import { useCardWindow, windowOf } from "./useCardWindow";
import { useListFocus } from "./useListFocus";

describe("the rows of a long list that are drawn", () => {
  // four columns, rows of 300 px with their gap, a view 860 px high
  const g = (top: number) => ({ columns: 4, pitch: 300, top, view: 860 });

  test.each([
    // four rows meet the view and the 500 px below it
    { what: "a short list, whole", count: 16, top: 200, keep: -1, want: { start: 0, end: 16, before: 0, after: 0 } },
    { what: "a list of 100, its top rows", count: 100, top: 200, keep: -1, want: { start: 0, end: 16, before: 0, after: 21 * 300 } },
    // rows 0 to 3 meet the view and the 500 px below it; the other 246 rows are padding
    { what: "the top of a long list", count: 1000, top: 200, keep: -1, want: { start: 0, end: 16, before: 0, after: 246 * 300 } },
    // scrolled 30,000 px: rows 98 to 104 (the view and 500 px on each side)
    { what: "further down", count: 1000, top: -30000, keep: -1, want: { start: 392, end: 420, before: 98 * 300, after: 145 * 300 } },
    { what: "the end, with its last row short", count: 1001, top: -74700, keep: -1, want: { start: 988, end: 1001, before: 247 * 300, after: 0 } },
    // the focused card is in row 1: rows 0 to 2 are drawn apart, not every row from there to the view
    {
      what: "the focused card stays drawn, apart",
      count: 1000,
      top: -30000,
      keep: 5,
      want: { start: 392, end: 420, before: 0, after: 145 * 300, apart: { start: 0, end: 12, between: 95 * 300 } },
    },
    // a focused card in the last row drawn: the row after it is drawn too, for the next Tab
    { what: "the row after the focused one", count: 1000, top: 200, keep: 15, want: { start: 0, end: 20, before: 0, after: 245 * 300 } },
    // and in the first row drawn: the row before it, for Shift+Tab
    { what: "the row before the focused one", count: 1000, top: -30000, keep: 392, want: { start: 388, end: 420, before: 97 * 300, after: 145 * 300 } },
    {
      what: "and below",
      count: 1000,
      top: 200,
      keep: 999,
      want: { start: 0, end: 16, before: 0, after: 0, apart: { start: 992, end: 1000, between: 244 * 300 } },
    },
    // rows next to the window join it
    { what: "and next to the view", count: 1000, top: 200, keep: 20, want: { start: 0, end: 28, before: 0, after: 243 * 300 } },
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

  test("with a focused card apart, every card is drawn or padded for once too", () => {
    for (const [top, keep] of [[-30000, 5], [200, 999], [-30000, 800]]) {
      const w = windowOf(1000, g(top), keep);
      const a = w.apart!;
      const drawnRows = Math.ceil((w.end - w.start) / 4) + Math.ceil((a.end - a.start) / 4);
      expect(w.before + drawnRows * 300 + a.between + w.after).toBe(250 * 300);
    }
  });
});

describe("the window of a list in the page", () => {
  // cards of the first guess's 340 px rows in four columns; the grid's place in the view is set by hand
  let top = 0;
  function Grid({ count }: { count: number }) {
    const grid = useRef<HTMLUListElement>(null);
    const keys = Array.from({ length: count }, (_, i) => "c" + i);
    const w = useCardWindow(keys, grid, useListFocus(grid));
    const card = (i: number) => (
      <li key={keys[i]} data-id={keys[i]}>
        <button type="button">{keys[i]}</button>
      </li>
    );
    const range = (from: number, to: number) => keys.slice(from, to).map((_, i) => card(from + i));
    // one array: a card moving between the window and the rows apart stays the same element
    const apart = w.apart ? range(w.apart.start, w.apart.end) : [];
    return (
      <ul ref={grid} style="display: grid; grid-template-columns: 1fr 1fr 1fr 1fr; row-gap: 0">
        {[...apart, ...range(w.start, w.end)]}
      </ul>
    );
  }
  const drawn = () => Array.from(document.querySelectorAll("li[data-id]")).map((li) => li.getAttribute("data-id"));
  const scrollTo = (y: number) => {
    top = -y;
    fireEvent.scroll(window);
  };

  beforeEach(() => {
    top = 0;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const t = this.tagName === "UL" ? top : 0;
      return { top: t, bottom: t, left: 0, right: 0, width: 0, height: 0, x: 0, y: t, toJSON: () => ({}) } as DOMRect;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  test("a focused card far from the view is drawn apart, and forgotten once the focus leaves the list", async () => {
    render(<Grid count={5000} />);
    await waitFor(() => expect(drawn()).toContain("c4"));
    document.querySelector<HTMLButtonElement>('li[data-id="c5"] button')!.focus();
    // the view at the end of the list
    scrollTo(340 * 1250 - 768);
    await waitFor(() => expect(drawn()).toContain("c4999"));
    expect(drawn()).toContain("c5");
    expect(drawn().length).toBeLessThan(60);

    (document.activeElement as HTMLElement).blur();
    await waitFor(() => expect(drawn()).not.toContain("c5"));
    expect(drawn()).toContain("c4999");
  });

  test("a layer opened from the focused card keeps it drawn, so the focus can come back to it", async () => {
    render(<Grid count={5000} />);
    await waitFor(() => expect(drawn()).toContain("c4"));
    const opener = document.querySelector<HTMLButtonElement>('li[data-id="c5"] button')!;
    opener.focus();
    scrollTo(340 * 1250 - 768);
    await waitFor(() => expect(drawn()).toContain("c4999"));
    // a dialog, as the kit's layers are: outside the list, in the body
    const layer = document.createElement("div");
    layer.className = "qd-root-layer";
    layer.innerHTML = '<button type="button">Cancel</button>';
    document.body.append(layer);
    try {
      layer.querySelector("button")!.focus();
      scrollTo(340 * 1250 - 700);
      await new Promise((r) => setTimeout(r, 50));
      expect(drawn()).toContain("c5");
      expect(opener.isConnected).toBe(true);
    } finally {
      layer.remove();
    }
  });
});
