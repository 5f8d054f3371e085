// When a step takes the focused control away (a page replaced by another, a
// row removed, a failure's "Try again" replaced by what it loads), the focus
// falls to the body and the next Tab starts from the top of the window. The
// keeper hands it to what now stands in that place: the new page's heading,
// the first control of what replaced it (once drawn, not its placeholder),
// the heading above content without controls, or the next control beside it.
// Components that know better place the focus themselves, in their effects:
// the keeper acts only after those have run, and only while it is still lost.

const TABBABLE = "a[href], button, input, select, textarea, [tabindex]";
const HEADING = "h1, h2, h3";
const BUSY = '[aria-busy="true"]';

function shown(el: HTMLElement): boolean {
  if (el.closest("[hidden], [inert]")) return false;
  const check = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  return typeof check === "function" ? check.call(el) : true;
}

const reachable = (el: HTMLElement) =>
  el.tabIndex >= 0 &&
  !(el as HTMLButtonElement).disabled &&
  !(el instanceof HTMLInputElement && el.type === "hidden") &&
  shown(el);

/** What Tab can reach inside `root`, in document order. */
export function tabbables(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(reachable);
}

/** No element holds the focus: it sits on the body (or nowhere). */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

/** Focuses `el`, making a heading or another plain element focusable by script first. */
export function focusHere(el: HTMLElement): void {
  if (!el.matches(TABBABLE) && !el.hasAttribute("tabindex")) el.tabIndex = -1;
  el.focus();
}

/** Where the removed control was: its surviving parent and the siblings it had there. */
interface Spot {
  parent: Element;
  before: Node | null;
  after: Node | null;
}

const follows = (a: Node, b: Node) => !!(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
const inPlace = (n: Node | null, parent: Element): n is Node => !!n && n.parentNode === parent;

/** True when `el` lies after the spot (inside what now follows it counts). */
function afterSpot(spot: Spot, el: Element): boolean {
  if (inPlace(spot.before, spot.parent)) return spot.before === el || spot.before.contains(el) || follows(spot.before, el);
  if (inPlace(spot.after, spot.parent)) return follows(spot.after, el) && !spot.after.contains(el);
  return follows(spot.parent, el) && !spot.parent.contains(el);
}

/** An element put into the spot's parent between the siblings the removed one had. */
function atSpot(spot: Spot, el: Element): boolean {
  if (el.parentNode !== spot.parent) return false;
  if (inPlace(spot.after, spot.parent) && !follows(spot.after, el)) return false;
  return !(inPlace(spot.before, spot.parent) && !follows(el, spot.before));
}

function beforeSpot(spot: Spot, el: Element): boolean {
  if (inPlace(spot.after, spot.parent)) return !afterSpot(spot, el) && (spot.after === el || spot.after.contains(el) || follows(el, spot.after));
  return !afterSpot(spot, el) && follows(el, spot.parent);
}

function scopeOf(spot: Spot): Element {
  return spot.parent.closest('[role="dialog"], main') ?? document.body;
}

/** The first heading or control in `nodes`, in document order. */
function firstIn(nodes: readonly Element[], selector: string, needReach: boolean): HTMLElement | null {
  for (const n of nodes) {
    const all = [n, ...Array.from(n.querySelectorAll(selector))];
    for (const el of all) {
      if (!(el instanceof HTMLElement) || !el.matches(selector)) continue;
      if (el.matches(HEADING) ? shown(el) : !needReach || reachable(el)) return el;
    }
  }
  return null;
}

function headingBefore(spot: Spot, scope: Element): HTMLElement | null {
  const all = Array.from(scope.querySelectorAll<HTMLElement>(HEADING)).filter((h) => beforeSpot(spot, h) && shown(h));
  return all[all.length - 1] ?? null;
}

/** The stand-in for a control removed at `spot`, with `region` put in its place; "wait" while that is still loading. */
export function standIn(spot: Spot, region: readonly Element[]): HTMLElement | "wait" | null {
  const first = firstIn(region, HEADING + ", " + TABBABLE, true);
  // a new page's heading is there at once, whatever it still loads below
  if (first?.matches("h1")) return first;
  if (spot.parent.matches(BUSY) || spot.parent.querySelector(BUSY)) return "wait";
  const scope = scopeOf(spot);
  if (region.length > 0) return first ?? headingBefore(spot, scope);
  const stops = tabbables(scope);
  return stops.find((el) => afterSpot(spot, el)) ?? [...stops].reverse().find((el) => beforeSpot(spot, el)) ?? headingBefore(spot, scope);
}

interface Pending {
  spot: Spot;
  added: Node[];
}

/** Where `lost` went, from the records of the batch that removed it. */
function spotOf(records: readonly MutationRecord[], lost: Node): Spot | null {
  let node: Node = lost;
  let spot: Spot | null = null;
  // an element removed together with its parent: the parent's place counts
  for (let guard = 0; guard < 64; guard++) {
    const record = records.find((r) => Array.from(r.removedNodes).some((n) => n === node || n.contains(node)));
    if (!record || !(record.target instanceof Element)) return spot;
    spot = { parent: record.target, before: record.nextSibling, after: record.previousSibling };
    if (record.target.isConnected) return spot;
    node = record.target;
  }
  return null;
}

/** Watches `document` for a focused control taken away; answers the undo. */
export function keepFocus(): () => void {
  let last: Element | null = null;
  let pending: Pending | null = null;
  let scheduled = false;

  const settle = () => {
    scheduled = false;
    const p = pending;
    if (!p) return;
    if (!focusLost() || !p.spot.parent.isConnected) {
      pending = null;
      return;
    }
    const region = p.added.filter((n): n is Element => n instanceof Element && atSpot(p.spot, n));
    const target = standIn(p.spot, region);
    if (target === "wait") return;
    pending = null;
    if (target) focusHere(target);
  };

  // After the frame's effects, where components place the focus themselves;
  // the timer stands in for a frame that does not come (a hidden window).
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      setTimeout(settle, 0);
    };
    const timer = setTimeout(run, 100);
    requestAnimationFrame(run);
  };

  const onMutations = (records: MutationRecord[]) => {
    if (!pending) {
      if (!last || last.isConnected || !focusLost()) return;
      const spot = spotOf(records, last);
      // a layer that went with the focus in it gives the focus back itself
      const removedLayer = last.closest('[aria-modal="true"]');
      last = null;
      if (!spot || removedLayer) return;
      pending = { spot, added: [] };
    }
    const p = pending;
    for (const r of records) if (r.target === p.spot.parent) p.added.push(...Array.from(r.addedNodes));
    // what replaced the control may have gone in beside it first: the spot
    // lies between the siblings that were there before
    const added = new Set(p.added);
    while (p.spot.after && added.has(p.spot.after)) p.spot.after = p.spot.after.previousSibling;
    while (p.spot.before && added.has(p.spot.before)) p.spot.before = p.spot.before.nextSibling;
    schedule();
  };

  const onFocusIn = (e: FocusEvent) => {
    last = e.target instanceof Element ? e.target : null;
    pending = null;
  };

  const watch = new MutationObserver(onMutations);
  watch.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("focusin", onFocusIn, true);
  return () => {
    pending = null;
    watch.disconnect();
    document.removeEventListener("focusin", onFocusIn, true);
  };
}
