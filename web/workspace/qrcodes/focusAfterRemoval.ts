// Where the focus goes when the card holding it leaves the list (deleted,
// archived): the card now in its place, the one before it at the end, or the
// page's heading when none is left. Without this it falls to the page.

import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { ListFocus } from "./useListFocus";

const cardArt = (id: string) => document.querySelector<HTMLElement>(`.qd-qcard[data-id="${CSS.escape(id)}"] .qd-qcard-art`);

export function useFocusAfterRemoval(ids: readonly string[], focus: ListFocus) {
  // the list as it was while it still held the focused card
  const last = useRef(ids);
  // A card far from the view (kept drawn while it held the focus) has no
  // drawn neighbour: the focus is handed to the one in its place, which the
  // window then draws; it takes the focus as soon as it is there.
  useLayoutEffect(() => {
    const id = focus.handingTo();
    if (id === null) return;
    if (!ids.includes(id)) return;
    cardArt(id)?.focus();
  });
  // After every render, not only when the list changes: a layer opened from
  // the card (its delete confirmation, the editor) may hold the focus as the
  // card goes, and give it back to nowhere only when it closes.
  useEffect(() => {
    const id = focus.card();
    if (id === null || ids.includes(id)) {
      last.current = ids;
      return;
    }
    if (!focus.leftToNowhere()) return;
    const before = last.current;
    last.current = ids;
    const at = before.indexOf(id);
    const next = ids.length > 0 ? ids[Math.max(0, Math.min(at, ids.length - 1))] : null;
    if (next !== null) {
      const card = cardArt(next);
      if (card) return card.focus();
      return focus.handTo(next);
    }
    const heading = document.querySelector<HTMLElement>(".qd-page h1");
    if (!heading) return;
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    heading.focus();
  });
}
