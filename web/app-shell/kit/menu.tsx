// Pop-overs: the shared open/close behaviour and the small "more" menu.

import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Icon, type IconName } from "../../foundation/icons";
import { cx } from "./basics";

export interface MenuItem {
  label: string;
  icon?: IconName;
  danger?: boolean;
  onClick: () => void;
}

/**
 * Open state of a pop-over. While open, a press outside `ref` or the Escape
 * key closes it; while closed nothing is listened to.
 */
export function usePopover<T extends HTMLElement = HTMLDivElement>() {
  const [open, setOpen] = useState(false);
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const el = ref.current;
      if (el && e.target instanceof Node && el.contains(e.target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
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

export interface MenuButtonProps {
  label: string;
  /** Empty entries (false, null, undefined) are skipped, for conditional items. */
  items: readonly (MenuItem | false | null | undefined)[];
  trigger?: ComponentChildren;
}

export function MenuButton({ label, items, trigger }: MenuButtonProps) {
  const { open, setOpen, ref } = usePopover<HTMLDivElement>();
  const up = useOpensUp(open, ref);
  const shown = items.filter((item): item is MenuItem => !!item);
  const hasTrigger = trigger !== undefined && trigger !== null && trigger !== false;
  return (
    <div class="qd-menu" ref={ref}>
      {hasTrigger ? (
        <button
          type="button"
          class="qd-btn qd-btn-small"
          aria-haspopup="menu"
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
          aria-haspopup="menu"
          aria-expanded={open ? "true" : "false"}
          title={label}
          onClick={() => setOpen(!open)}
        >
          <Icon name="more" />
        </button>
      )}
      {open && (
        <div class={cx("qd-menu-list", up && "is-up")} role="menu" aria-label={label}>
          {shown.map((item, i) => (
            <button
              key={i}
              type="button"
              role="menuitem"
              class={cx("qd-menu-item", item.danger && "is-danger")}
              onClick={() => {
                // closed first, so an action that opens a dialog finds the menu gone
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
