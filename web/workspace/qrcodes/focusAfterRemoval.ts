// Where the focus goes when the card holding it leaves the list (deleted,
// archived): the card now in its place, the one before it at the end, or the
// page's heading when none is left. Without this it falls to the page.

import { useEffect, useRef } from "preact/hooks";
import type { ListFocus } from "./useListFocus";

export function useFocusAfterRemoval(ids: readonly string[], focus: ListFocus) {
  const last = useRef(ids);
  useEffect(() => {
    const before = last.current;
    last.current = ids;
    const id = focus.card();
    if (id === null || ids.includes(id) || !focus.leftToNowhere()) return;
    const at = before.indexOf(id);
    const next = ids.length > 0 ? ids[Math.max(0, Math.min(at, ids.length - 1))] : null;
    const card = next === null ? null : document.querySelector<HTMLElement>(`.qd-qcard[data-id="${CSS.escape(next)}"] .qd-qcard-art`);
    if (card) return card.focus();
    const heading = document.querySelector<HTMLElement>(".qd-page h1");
    if (!heading) return;
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    heading.focus();
  }, [ids, focus]);
}
