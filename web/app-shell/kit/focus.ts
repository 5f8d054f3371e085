// Keyboard focus around layers: moved in when a layer opens, kept inside the
// topmost modal layer, given back to the control that opened it when it goes.

import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { RefObject } from "preact";
import { tabbables } from "../../foundation/focusKeeper";

export { tabbables };

/** Focus was lost (on the body or an element gone) or sits inside `root`. */
export function focusIsLostOrIn(root: Element | null): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected || (!!root && root.contains(active));
}

interface LayerRecord {
  root: HTMLElement | null;
  opener: HTMLElement | null;
  /** The layer the opener was in, whose own opener stands in when this one is gone. */
  parent: LayerRecord | null;
}

const stack: LayerRecord[] = [];

function captureOpener(): LayerRecord {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  const parent = opener ? ([...stack].reverse().find((r) => r.root?.contains(opener)) ?? null) : null;
  return { root: null, opener, parent };
}

function openerOf(record: LayerRecord): HTMLElement | null {
  for (let r: LayerRecord | null = record; r; r = r.parent) {
    if (r.opener?.isConnected) return r.opener;
  }
  return null;
}

function onTab(e: KeyboardEvent) {
  if (e.key !== "Tab" || e.defaultPrevented) return;
  const top = stack[stack.length - 1];
  const root = top?.root;
  if (!root) return;
  const list = tabbables(root);
  if (list.length === 0) {
    e.preventDefault();
    root.focus();
    return;
  }
  const active = document.activeElement as HTMLElement | null;
  const at = active ? list.indexOf(active) : -1;
  const inside = !!active && root.contains(active);
  if (e.shiftKey && (at === 0 || !inside)) {
    e.preventDefault();
    list[list.length - 1].focus();
  } else if (!e.shiftKey && (at === list.length - 1 || !inside)) {
    e.preventDefault();
    list[0].focus();
  }
}

// How many open layers keep each element out of reach: one that closes gives
// back only what no other layer still covers.
const shutBy = new Map<HTMLElement, number>();

function shut(el: HTMLElement): boolean {
  const held = shutBy.get(el);
  if (held !== undefined) shutBy.set(el, held + 1);
  else if (el.hasAttribute("inert")) return false; // made inert by someone else: theirs to undo
  else {
    el.setAttribute("inert", "");
    shutBy.set(el, 1);
  }
  return true;
}

function reopen(el: HTMLElement) {
  const held = shutBy.get(el) ?? 0;
  if (held > 1) {
    shutBy.set(el, held - 1);
    return;
  }
  shutBy.delete(el);
  el.removeAttribute("inert");
}

/**
 * Takes what lies before the layer holding `root` (the page, layers below it;
 * layers above come after it) out of reach and out of the reading order; live
 * regions stay heard. Answers the undo.
 */
function shutOutside(root: HTMLElement | null): () => void {
  const layer = root?.closest<HTMLElement>(".qd-root-layer") ?? root;
  const around = layer?.parentElement;
  if (!layer || !around) return () => {};
  const all = Array.from(around.children);
  const held = all
    .slice(0, all.indexOf(layer))
    .filter((el): el is HTMLElement => el instanceof HTMLElement && !el.matches("[aria-live]"))
    .filter(shut);
  return () => {
    for (const el of held) reopen(el);
  };
}

/**
 * A modal layer's focus. `first` picks where the focus goes on opening; while
 * it finds nothing (content still loading) the layer itself holds the focus,
 * and the first suitable control that appears takes it, unless the user has
 * moved it meanwhile.
 */
export function useModalFocus(root: RefObject<HTMLElement>, first: (root: HTMLElement) => HTMLElement | null) {
  const record = useRef<LayerRecord | null>(null);
  // taken while rendering, before this layer's own content can take the focus
  if (record.current === null) record.current = captureOpener();
  const pick = useRef(first);
  pick.current = first;

  useLayoutEffect(() => {
    const own = record.current!;
    own.root = root.current;
    stack.push(own);
    if (stack.length === 1) document.addEventListener("keydown", onTab);
    const undo = shutOutside(own.root);
    return () => {
      // before the focus goes back: an inert opener would not take it
      undo();
      const i = stack.indexOf(own);
      if (i >= 0) stack.splice(i, 1);
      if (stack.length === 0) document.removeEventListener("keydown", onTab);
      if (focusIsLostOrIn(own.root)) openerOf(own)?.focus();
    };
  }, []);

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    // something inside (an editor's own field) may have taken it already
    if (el.contains(document.activeElement) && document.activeElement !== el) return;
    const target = pick.current(el);
    if (target) {
      target.focus();
      return;
    }
    el.focus();
    const watch = new MutationObserver(() => {
      if (document.activeElement !== el) {
        watch.disconnect();
        return;
      }
      const arrived = pick.current(el);
      if (arrived) {
        watch.disconnect();
        arrived.focus();
      }
    });
    watch.observe(el, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, []);
}

/** Gives the focus back to `trigger` when a pop-over closes while the focus was in it (or lost). */
export function useReturnFocus(open: boolean, container: RefObject<HTMLElement>, trigger: () => HTMLElement | null) {
  const wasOpen = useRef(false);
  useLayoutEffect(() => {
    if (wasOpen.current && !open && focusIsLostOrIn(container.current)) trigger()?.focus();
    wasOpen.current = open;
  }, [open]);
}
