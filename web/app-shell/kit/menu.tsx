// Pop-overs: the shared open/close behaviour and the small "more" menu.

import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Icon, type IconName } from "../../foundation/icons";
import { cx } from "./basics";
import { tabbables, useReturnFocus } from "./focus";
import { rovingKeys } from "../../foundation/roving";

export interface MenuItem {
  label: string;
  icon?: IconName;
  danger?: boolean;
  onClick: () => void;
}

/**
 * Open state of a pop-over. While open, a press outside `ref` or the Escape
 * key closes it; while closed nothing is listened to. Its trigger is the
 * element in `ref` that tells whether it is expanded: opening moves the focus to the
 * pop-up's chosen option or first item, Tab leaves it closed, and closing
 * gives the focus back to the trigger.
 */
export function usePopover<T extends HTMLElement = HTMLDivElement>() {
  const [open, setOpen] = useState(false);
  const ref = useRef<T>(null);
  const trigger = () => ref.current?.querySelector<HTMLElement>("[aria-expanded]") ?? null;
  useReturnFocus(open, ref, trigger);
  useEffect(() => {
    if (!open) return;
    // one selector list would answer the first match in document order, not the chosen option
    const root = ref.current;
    (
      root?.querySelector<HTMLElement>('[role="option"][aria-selected="true"]') ??
      root?.querySelector<HTMLElement>('[role="option"], [role="menuitem"], [role="menuitemradio"]')
    )?.focus();
    const onDown = (e: MouseEvent) => {
      const el = ref.current;
      if (el && e.target instanceof Node && el.contains(e.target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
      else if (e.key === "Tab") leaveByTab(e);
    };
    // Tab past either end of the pop-up closes it: forwards it goes on from the
    // trigger as if the pop-up were not there, backwards it stops on the trigger.
    const leaveByTab = (e: KeyboardEvent) => {
      const button = trigger();
      const active = document.activeElement as HTMLElement | null;
      if (!ref.current || !active || active === button || !ref.current.contains(active)) return;
      const stops = tabbables(ref.current).filter((el) => el !== button);
      let at = stops.indexOf(active);
      if (at < 0) {
        // an item the arrows reached is not a Tab stop itself: it stands in for its
        // group's stop, and the browser's own Tab would go on from the item
        const group = active.closest('[role="listbox"], [role="menu"], [role="radiogroup"]');
        at = group ? stops.findIndex((el) => group.contains(el)) : -1;
        const next = at < 0 ? undefined : stops[e.shiftKey ? at - 1 : at + 1];
        if (next) {
          e.preventDefault();
          next.focus();
          return;
        }
      }
      if (e.shiftKey ? at > 0 : at >= 0 && at < stops.length - 1) return;
      if (e.shiftKey) e.preventDefault();
      button?.focus();
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return { open, setOpen, ref };
}

/** Up and down between a menu's items. */
export const menuKeys = rovingKeys("vertical", '[role="menuitem"], [role="menuitemradio"]');

/**
 * Whether the open list of the menu in `ref` goes above its button: when it
 * would end below the window's bottom edge and there is more room above.
 */
function useOpensUp(open: boolean, ref: { current: HTMLElement | null }): boolean {
  const [up, setUp] = useState(false);
  useLayoutEffect(() => {
    if (!open) {
      setUp(false);
      return;
    }
    const list = ref.current?.querySelector<HTMLElement>(".qd-menu-list");
    if (!list) return;
    const button = ref.current!.getBoundingClientRect();
    const below = list.getBoundingClientRect().bottom;
    if (below > window.innerHeight && button.top > window.innerHeight - button.bottom) setUp(true);
  }, [open]);
  return up;
}

type MenuEntries = readonly (MenuItem | false | null | undefined)[];

export interface MenuButtonProps {
  label: string;
  /**
   * Empty entries (false, null, undefined) are skipped, for conditional items.
   * A function is asked for them only while the menu is open.
   */
  items: MenuEntries | (() => MenuEntries);
  trigger?: ComponentChildren;
}

export function MenuButton({ label, items, trigger }: MenuButtonProps) {
  const { open, setOpen, ref } = usePopover<HTMLDivElement>();
  const up = useOpensUp(open, ref);
  const shown = open ? (typeof items === "function" ? items() : items).filter((item): item is MenuItem => !!item) : [];
  const hasTrigger = trigger !== undefined && trigger !== null && trigger !== false;
  return (
    <div class="qd-menu" ref={ref}>
      {hasTrigger ? (
        <button
          type="button"
          class="qd-btn qd-btn-small"
          aria-expanded={open ? "true" : "false"}
          onClick={() => setOpen(!open)}
        >
          {trigger}
        </button>
      ) : (
        <button
          type="button"
          class="qd-icon-btn"
          aria-label={label}
          aria-expanded={open ? "true" : "false"}
          title={label}
          onClick={() => setOpen(!open)}
        >
          <Icon name="more" />
        </button>
      )}
      {open && (
        <div class={cx("qd-menu-list", up && "is-up")} role="menu" aria-label={label} onKeyDown={menuKeys}>
          {shown.map((item, i) => (
            <button
              key={i}
              type="button"
              role="menuitem"
              tabIndex={-1}
              class={cx("qd-menu-item", item.danger && "is-danger")}
              onClick={() => {
                // closed first, so an action that opens a dialog finds the menu gone and
                // takes the trigger as the control to give the focus back to
                ref.current?.querySelector<HTMLElement>("[aria-expanded]")?.focus();
                setOpen(false);
                item.onClick();
              }}
            >
              {item.icon && <Icon name={item.icon} size={16} />}
              <span>{item.label}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
