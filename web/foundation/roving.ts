// Arrow keys inside a composite widget (menu, list box, radio group, tab
// strip): the widget is one Tab stop and the arrows move between its items.

import type { JSX } from "preact";

export type RovingAxis = "horizontal" | "vertical" | "both";

const backKeys: Record<RovingAxis, readonly string[]> = {
  horizontal: ["ArrowLeft"],
  vertical: ["ArrowUp"],
  both: ["ArrowLeft", "ArrowUp"],
};
const forwardKeys: Record<RovingAxis, readonly string[]> = {
  horizontal: ["ArrowRight"],
  vertical: ["ArrowDown"],
  both: ["ArrowRight", "ArrowDown"],
};

function usable(el: HTMLElement): boolean {
  return !(el as HTMLButtonElement).disabled && el.getAttribute("aria-disabled") !== "true";
}

/**
 * A keydown handler for the widget's container. `items` selects its items;
 * with `activate` the item reached is also pressed (radio groups and tab
 * strips, where the choice follows the focus).
 */
export function rovingKeys(
  axis: RovingAxis,
  items: string,
  activate = false,
): (e: JSX.TargetedKeyboardEvent<HTMLElement>) => void {
  return (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const list = Array.from(e.currentTarget.querySelectorAll<HTMLElement>(items)).filter(usable);
    const at = list.indexOf(e.target as HTMLElement);
    if (at < 0 || list.length === 0) return;
    let next: number;
    if (backKeys[axis].includes(e.key)) next = (at - 1 + list.length) % list.length;
    else if (forwardKeys[axis].includes(e.key)) next = (at + 1) % list.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = list.length - 1;
    else return;
    e.preventDefault();
    const target = list[next];
    target.focus();
    if (activate && next !== at) target.click();
  };
}

/** The Tab stop of a group: its chosen item, or the first when none is chosen. */
export function rovingTabIndex(chosen: boolean, index: number, anyChosen: boolean): 0 | -1 {
  return chosen || (!anyChosen && index === 0) ? 0 : -1;
}

/** The id of the tab for `value` in a strip that switches the panel `panel`. */
export function tabId(panel: string, value: string): string {
  return panel + "-" + value;
}

/**
 * The `aria-controls` of a tab in a strip sharing one panel: only the chosen
 * tab points at it, as the engine reads every tab that controls the panel
 * holding the focus as selected.
 */
export function tabControls(chosen: boolean, panel: string): string | undefined {
  return chosen ? panel : undefined;
}
