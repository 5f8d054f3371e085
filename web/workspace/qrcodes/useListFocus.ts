// Which card of a list holds the focus, for everything that follows it: the
// window keeps that card drawn, its removal hands the focus on, and a card's
// control that is replaced takes it back. A layer opened from the card (a
// dialog, a sheet) leaves it the card that holds the focus: the focus comes
// back to it when the layer closes.

import { useEffect, useMemo } from "preact/hooks";
import type { RefObject } from "preact";

export interface ListFocus {
  /** The id (data-id) of the card holding the focus, or null. */
  card(): string | null;
  /** The element in that card that took the focus last. */
  element(): Element | null;
  /** The card's focus went nowhere: to the page, or with its element taken away. */
  leftToNowhere(): boolean;
  /**
   * Hands the focus on to the card `id`, which may not be drawn yet: the
   * window draws it as the card holding the focus, until the focus is placed.
   */
  handTo(id: string): void;
  /** The card the focus is being handed to, or null. */
  handingTo(): string | null;
  /** Called whenever the card holding the focus changes or the focus goes nowhere. */
  subscribe(listener: () => void): () => void;
}

const inLayer = (el: Element) => !!el.closest(".qd-root-layer");

const nowhere = () => {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
};

export function useListFocus(grid: RefObject<HTMLElement>): ListFocus {
  const tracker = useMemo(() => {
    let card: string | null = null;
    let element: Element | null = null;
    let handing: string | null = null;
    const listeners = new Set<() => void>();
    const tell = () => listeners.forEach((l) => l());
    return {
      card: () => card,
      element: () => element,
      leftToNowhere: () => card !== null && handing === null && nowhere(),
      handTo(id: string) {
        card = handing = id;
        element = null;
        tell();
      },
      handingTo: () => handing,
      subscribe(listener: () => void) {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
      focusIn(target: Element | null) {
        if (target && inLayer(target)) return;
        handing = null;
        const list = grid.current;
        const held = target && list?.contains(target) ? target.closest("[data-id]") : null;
        card = held ? held.getAttribute("data-id") : null;
        element = held ? target : null;
        tell();
      },
      // Focus that goes nowhere (a click beside the controls, its card taken
      // away) raises no focusin; a window that loses the focus keeps its
      // element, which is still the document's active one.
      focusOut() {
        if (card === null || handing !== null) return;
        setTimeout(() => {
          if (card !== null && nowhere()) tell();
        }, 0);
      },
    };
  }, [grid]);

  useEffect(() => {
    // on the document: the grid itself comes and goes with the list
    const onIn = (e: FocusEvent) => tracker.focusIn(e.target instanceof Element ? e.target : null);
    const onOut = () => tracker.focusOut();
    document.addEventListener("focusin", onIn);
    document.addEventListener("focusout", onOut);
    return () => {
      document.removeEventListener("focusin", onIn);
      document.removeEventListener("focusout", onOut);
    };
  }, [tracker]);

  return tracker;
}
