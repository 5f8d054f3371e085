// Where the focus goes when the card holding it leaves the list (deleted,
// archived): the card now in its place, the one before it at the end, or the
// page's heading when none is left. Without this it falls to the page.

import { useEffect, useRef } from "preact/hooks";

const cardOf = (el: Element | null) => el?.closest?.(".qd-qcard[data-id]") ?? null;

export function useFocusAfterRemoval(ids: readonly string[]) {
  const held = useRef<string | null>(null);
  useEffect(() => {
    const onIn = (e: FocusEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      // a dialog opened from the card (the delete confirmation) keeps it as the focus's card
      if (target?.closest(".qd-root-layer")) return;
      held.current = cardOf(target)?.getAttribute("data-id") ?? null;
    };
    document.addEventListener("focusin", onIn);
    return () => document.removeEventListener("focusin", onIn);
  }, []);

  const last = useRef(ids);
  useEffect(() => {
    const before = last.current;
    last.current = ids;
    const id = held.current;
    if (id === null || ids.includes(id)) return;
    held.current = null;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    const at = before.indexOf(id);
    const next = ids.length > 0 ? ids[Math.max(0, Math.min(at, ids.length - 1))] : null;
    const card = next === null ? null : document.querySelector<HTMLElement>(`.qd-qcard[data-id="${CSS.escape(next)}"] .qd-qcard-art`);
    if (card) return card.focus();
    const heading = document.querySelector<HTMLElement>(".qd-page h1");
    if (!heading) return;
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    heading.focus();
  }, [ids]);
}
