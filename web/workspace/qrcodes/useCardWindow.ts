// A list of cards draws only the rows near the viewport: the rows above and
// below are padding of the same height, so the page scrolls as if every card
// were there; a list that fits in the view and its margins is drawn whole. The
// card holding the focus stays drawn, with the rows beside it, apart from the
// window when it lies far from the view; a change of the drawn rows keeps the
// card at the top of the view where it was.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import type { ListFocus } from "./useListFocus";

/** Drawn beyond each edge of the view, in pixels. */
const overscan = 500;

export interface CardWindow {
  start: number;
  end: number;
  /** Padding standing for the rows above and below, in pixels. */
  before: number;
  after: number;
  /**
   * The focused card's rows when they lie apart from the window: cards
   * [start, end), and the height of the rows between them and the window.
   */
  apart?: { start: number; end: number; between: number };
}

interface Geometry {
  columns: number;
  pitch: number; // one row and the gap after it
  top: number; // the grid's top edge in the view
  view: number; // the view's height
}

/** Rows [from, to) of a grid of `count` cards that meet the view and its margins. */
export function windowOf(count: number, g: Geometry, keep = -1): CardWindow {
  const columns = Math.max(1, g.columns);
  const rows = Math.ceil(count / columns);
  if (g.pitch <= 0) return { start: 0, end: count, before: 0, after: 0 };
  // a view past the end (the list has just got shorter) draws the last row
  let from = Math.min(rows - 1, Math.max(0, Math.floor((-g.top - overscan) / g.pitch)));
  let to = Math.min(rows, Math.ceil((g.view - g.top + overscan) / g.pitch));
  if (to <= from) to = Math.min(rows, from + 1);
  const cards = (row: number) => Math.min(count, row * columns);
  let apart: CardWindow["apart"];
  let first = from;
  let last = to;
  if (keep >= 0 && keep < count) {
    // and the rows on either side of it, so that Tab and Shift+Tab find the
    // next card already drawn, however fast the keys come
    const row = Math.floor(keep / columns);
    const keepFrom = Math.max(0, row - 1);
    const keepTo = Math.min(rows, row + 2);
    if (keepTo < from || keepFrom > to) {
      apart = { start: cards(keepFrom), end: cards(keepTo), between: (keepTo < from ? from - keepTo : keepFrom - to) * g.pitch };
      first = Math.min(from, keepFrom);
      last = Math.max(to, keepTo);
    } else {
      from = first = Math.min(from, keepFrom);
      to = last = Math.max(to, keepTo);
    }
  }
  const win: CardWindow = {
    start: cards(from),
    end: cards(to),
    before: first * g.pitch,
    after: Math.max(0, (rows - last) * g.pitch),
  };
  if (apart) win.apart = apart;
  return win;
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if ((overflowY === "auto" || overflowY === "scroll") && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}

/** The grid's padding standing for the rows not drawn. */
export function windowPadding(w: CardWindow): { paddingTop: string; paddingBottom: string } | undefined {
  return w.before || w.after ? { paddingTop: w.before + "px", paddingBottom: w.after + "px" } : undefined;
}

/** Until the grid is measured: four columns of cards of about their usual height, from the top. */
const firstGuess: Geometry = { columns: 4, pitch: 340, top: 0, view: 900 };

const same = (a: CardWindow, b: CardWindow) =>
  a.start === b.start &&
  a.end === b.end &&
  Math.abs(a.before - b.before) < 1 &&
  Math.abs(a.after - b.after) < 1 &&
  a.apart?.start === b.apart?.start &&
  a.apart?.end === b.apart?.end &&
  Math.abs((a.apart?.between ?? 0) - (b.apart?.between ?? 0)) < 1;

/** The card kept drawn: the one holding the focus, until that focus goes nowhere. */
const keptCard = (focus: ListFocus) => (focus.leftToNowhere() ? null : focus.card());

/**
 * The part of the list `keys` (the cards' ids, in order) to draw into the grid
 * `grid`, whose drawn cards carry their id in data-id; `focus` follows the
 * card holding the focus in that grid.
 */
export function useCardWindow(keys: readonly string[], grid: RefObject<HTMLElement>, focus: ListFocus): CardWindow {
  const geometry = useRef<Geometry>(firstGuess);
  const anchor = useRef<{ id: string; top: number } | null>(null);
  const drawn = useRef<CardWindow | null>(null);
  const keysRef = useRef(keys);
  keysRef.current = keys;
  const frame = useRef(0);
  const measuredWidth = useRef(-1);
  const atEnd = useRef(false);
  const [, redraw] = useState(0);

  const windowNow = (list: readonly string[]) => {
    const kept = keptCard(focus);
    return windowOf(list.length, geometry.current, kept === null ? -1 : list.indexOf(kept));
  };

  const measure = useCallback(() => {
    frame.current = 0;
    const el = grid.current;
    const list = keysRef.current;
    if (!el) return;
    const style = getComputedStyle(el);
    const columns = style.gridTemplateColumns.split(" ").filter(Boolean).length || 1;
    const gap = parseFloat(style.rowGap) || 0;
    const cards = el.children;
    let pitch = geometry.current.pitch;
    // The rows' height is taken once per width: taken again while scrolling,
    // it would change the page's height under the reader. Only from the
    // window's own rows, with no focused rows drawn apart.
    const width = el.clientWidth;
    const apart = !!drawn.current?.apart;
    if (cards.length > 0 && !apart && (width !== measuredWidth.current || columns !== geometry.current.columns)) {
      measuredWidth.current = width;
      const first = cards[0] as HTMLElement;
      const last = cards[cards.length - 1] as HTMLElement;
      const measured = (last.offsetTop + last.offsetHeight - first.offsetTop + gap) / Math.ceil(cards.length / columns);
      if (measured > 0) pitch = measured;
    }
    const scroller = scrollParent(el);
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const view = scroller ? scroller.clientHeight : window.innerHeight;
    geometry.current = { columns, pitch, top: el.getBoundingClientRect().top - viewTop, view };
    const next = windowNow(list);
    if (drawn.current && same(drawn.current, next)) return;
    // the first card in view stays where it is once the rows change, and a
    // view at the end of the page stays at its end
    const page = scroller ?? document.scrollingElement;
    atEnd.current = !!page && page.scrollTop > 0 && page.scrollTop + page.clientHeight >= page.scrollHeight - 2;
    anchor.current = null;
    for (const child of Array.from(cards)) {
      const r = child.getBoundingClientRect();
      const id = child.getAttribute("data-id");
      if (r.bottom > viewTop && id) {
        anchor.current = { id, top: r.top };
        break;
      }
    }
    redraw((n) => n + 1);
  }, [grid, focus]);

  const schedule = useCallback(() => {
    if (!frame.current) frame.current = requestAnimationFrame(measure);
  }, [measure]);

  useEffect(() => {
    let was: string | null = null;
    const onFocus = () => {
      const now = keptCard(focus);
      // at once, not at the next frame: the next key may come before it
      if (now !== null) measure();
      else if (was !== null) schedule();
      was = now;
    };
    const unsubscribe = focus.subscribe(onFocus);
    window.addEventListener("scroll", schedule, { capture: true, passive: true });
    window.addEventListener("resize", schedule);
    return () => {
      unsubscribe();
      window.removeEventListener("scroll", schedule, { capture: true });
      window.removeEventListener("resize", schedule);
    };
  }, [schedule, measure, focus]);

  useEffect(
    () => () => {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    },
    [],
  );

  const win = windowNow(keys);

  useLayoutEffect(() => {
    drawn.current = win;
    // a new list, or rows drawn from a guess: measure once they are on screen
    schedule();
    const a = anchor.current;
    const end = atEnd.current;
    anchor.current = null;
    atEnd.current = false;
    const el = grid.current;
    if (!el) return;
    if (end && win.after === 0) {
      const scroller = scrollParent(el);
      if (scroller) scroller.scrollTop = scroller.scrollHeight;
      else window.scrollTo(window.scrollX, document.documentElement.scrollHeight);
      return;
    }
    if (!a) return;
    const card = el.querySelector(`[data-id="${CSS.escape(a.id)}"]`);
    if (!card) return;
    const shift = card.getBoundingClientRect().top - a.top;
    if (Math.abs(shift) < 0.5) return;
    const scroller = scrollParent(el);
    if (scroller) scroller.scrollTop += shift;
    else window.scrollBy(0, shift);
  });

  return win;
}
