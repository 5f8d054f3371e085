// Measures the page shown in the real webview for layout faults a user meets:
// text or controls cut by their box (other than the texts that may end in an
// ellipsis), controls sticking out of the box they sit in, controls covered by
// other content or drawn over each other, layers under the content below
// them, and controls that cannot be brought into the window.

/**
 * Texts that may be cut with an ellipsis: names, addresses and other values
 * of any length. Every other text must show whole.
 */
export const ellipsisAllowed = [
  ".qd-studio-tpl-name",
  ".qd-clip em",
  ".qd-input-prefix em",
  ".qd-design-stage > code",
  ".qd-qcard-title",
  ".qd-qcard-url",
  ".qd-qcard-dest",
  ".qd-sheet-crumbs h2",
  ".qd-ws-name",
  ".qd-space-name",
  ".qd-pop-item-text",
  ".qd-side-new .qd-side-label",
  ".qd-acct-who",
  ".qd-acct-name",
  ".qd-acct-email",
  ".qd-top-name strong",
  ".qd-facts dd",
  ".qd-site-title",
  ".qd-site-head h3",
  ".qd-site-meta > div:first-child dd",
  ".qd-member-name",
  ".qd-member-name em",
  ".qd-member-sub",
  ".qd-share-label",
];

/**
 * Buttons whose text is a sentence that may take more than one line: a text
 * link within its card, the logo drop area's invitation.
 */
export const wrapAllowed = [".app-link", ".qd-studio-drop"];

/**
 * Runs in the page: answers the faults found, one line each. Scrolls controls
 * into view the nearest way (as keyboard focus does) to look at them, then
 * puts every scroll position back.
 */
function measure(allowed, wrapping) {
  const faults = [];
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const layerSel = ".qd-modal-backdrop, .qd-sheet-layer, .qd-menu-list, .qd-pop, .app-update, .qd-toasts, [role=tooltip]";
  const buttonSel = "button, a.qd-btn, [role=button], [role=menuitem], [role=menuitemradio], [role=option], [role=tab], [role=radio]";
  const segmentedSel = ".qd-seg, .qd-segmented, .qd-track, [role=tablist]";
  // the boxes whose texts must keep apart: cards, dialogs, the sidebar and its pop-ups
  const cardSel = ".qd-card, .qd-qcard, .qd-kpi, .qd-modal, .qd-side, .qd-pop";
  const controlSel =
    "a[href], button, input:not([type=hidden]), select, textarea, summary, [role=button], [role=tab], [role=menuitem], [role=option], [role=radio], [role=switch], [role=checkbox], [tabindex]:not([tabindex='-1'])";

  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().replace(/\s+/g, " ");
    const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\s+/).join(".") : "";
    return `${el.tagName.toLowerCase()}${cls}${text ? ` "${text.slice(0, 40)}"` : ""}`;
  };
  const style = (el) => getComputedStyle(el);
  const shown = (el) => {
    if (!el.isConnected || el.closest("[inert], [aria-hidden='true']")) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
      const s = style(e);
      if (s.display === "none" || s.visibility === "hidden" || Number(s.opacity) === 0) return false;
    }
    return true;
  };
  const layerOf = (el) => el.closest(layerSel);
  const clips = (s) => s.overflowX !== "visible" || s.overflowY !== "visible";
  const scrolls = (s) => /auto|scroll/.test(s.overflowX + s.overflowY);
  const draws = (s) =>
    (s.backgroundColor !== "rgba(0, 0, 0, 0)" && s.backgroundColor !== "transparent") ||
    s.backgroundImage !== "none" ||
    ["Top", "Right", "Bottom", "Left"].some((side) => parseFloat(s[`border${side}Width`]) > 0 && s[`border${side}Style`] !== "none");
  // web and e-mail addresses may always be cut
  const address = /^(\S+@)?[\w-]+(\.[\w-]+)+(\/\S*)?$/;
  const outside = (r, a, slack = 1) =>
    r.left < a.left - slack || r.top < a.top - slack || r.right > a.right + slack || r.bottom > a.bottom + slack;
  const positioned = (s) => s.position === "absolute" || s.position === "fixed";

  // Scroll positions to put back afterwards.
  const scrollers = [document.scrollingElement, ...document.querySelectorAll("*")].filter(
    (e) => e && (e.scrollTop || e.scrollLeft || e.scrollHeight > e.clientHeight || e.scrollWidth > e.clientWidth),
  );
  const saved = scrollers.map((e) => [e, e.scrollLeft, e.scrollTop]);

  // 1. Texts cut by their box, and boxes that their content sticks out of.
  const texts = [...document.body.querySelectorAll("*")].filter(
    (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) && shown(el),
  );
  for (const el of [...texts, ...document.querySelectorAll("input[placeholder], textarea[placeholder]")]) {
    if (!shown(el)) continue;
    const s = style(el);
    const r = el.getBoundingClientRect();
    const field = el.matches("input, textarea");
    if (field) {
      if (el.value) continue;
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (ctx.measureText(el.placeholder).width > room + 1) faults.push(`placeholder cut: ${name(el)}`);
      continue;
    }
    const over = el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
    if (over && clips(s) && !scrolls(s) && el.clientWidth > 0) {
      const cut = s.textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth + 1;
      if (!cut) faults.push(`text cut by its box: ${name(el)}`);
      else if (!allowed.some((sel) => el.matches(sel)) && !address.test(el.textContent.trim())) faults.push(`text cut with an ellipsis: ${name(el)}`);
    }
    // Line breaks in a hint or key cap outside a button (buttons: see 4).
    if (el.closest(".qd-sheet-hint, kbd") && !el.closest(buttonSel)) {
      for (const n of el.childNodes) {
        if (n.nodeType !== 3 || !n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
        if (tops.size > 1) faults.push(`label wraps: ${name(el)}`);
      }
    }
    // The boxes around it, up to the first one placed on its own.
    for (let e = el, a = el.parentElement; a && a !== document.body; e = a, a = a.parentElement) {
      if (positioned(style(e))) break;
      const as = style(a);
      if (scrolls(as)) break; // reached by scrolling: see below
      const ar = a.getBoundingClientRect();
      if ((clips(as) || draws(as)) && outside(r, ar)) {
        faults.push(`${name(el)} ${clips(as) ? "cut by" : "sticks out of"} ${name(a)}`);
        break;
      }
    }
  }

  // 2. Layers lie inside the window as they open.
  for (const layer of document.querySelectorAll(".qd-menu-list, .qd-pop, .app-update, [role=dialog]")) {
    if (!shown(layer)) continue;
    if (outside(layer.getBoundingClientRect(), { left: 0, top: 0, right: vw, bottom: vh }))
      faults.push(`layer outside the window: ${name(layer).slice(0, 60)}`);
  }

  // 3. Controls: reachable, not covered, not drawn over each other.
  const controls = [...document.querySelectorAll(controlSel)].filter(shown);
  // A layer covers what lies outside it; nothing covers a layer's own content.
  const layerIsAbove = (hit, el) => {
    const hl = layerOf(hit);
    return !!hl && hl !== layerOf(el) && !hl.contains(el);
  };
  for (const el of controls) {
    el.scrollIntoView({ block: "nearest", inline: "nearest", behavior: "instant" });
    const r = el.getBoundingClientRect();
    const layer = layerOf(el);
    let box = { left: 0, top: 0, right: vw, bottom: vh };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      if (!clips(style(a))) continue;
      const ar = a.getBoundingClientRect();
      box = { left: Math.max(box.left, ar.left), top: Math.max(box.top, ar.top), right: Math.min(box.right, ar.right), bottom: Math.min(box.bottom, ar.bottom) };
    }
    if (r.width > box.right - box.left + 1 || r.height > box.bottom - box.top + 1 || outside(r, box)) {
      if (!(layer && layer.matches(".qd-toasts"))) faults.push(`cannot be brought into view: ${name(el)}`);
      continue;
    }
    const points = [
      [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
      [r.left + Math.min(4, r.width / 4), r.top + Math.min(4, r.height / 4)],
      [r.right - Math.min(4, r.width / 4), r.bottom - Math.min(4, r.height / 4)],
    ];
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || el.contains(hit) || hit.contains(el)) continue;
      if (el.labels && [...el.labels].some((l) => l.contains(hit))) continue;
      if (layerIsAbove(hit, el)) continue;
      faults.push(`${name(el)} covered by ${name(hit.closest(controlSel) || hit)}`);
      break;
    }
  }

  // 4. Buttons and segmented controls whose content wraps onto a second line.
  const range = document.createRange();
  const lineBoxes = (node) => {
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((q) => q.width > 0 && q.height > 0);
  };
  // two boxes on different lines: one starts where the other ends, or lower
  const apart = (a, b) => a.top >= b.bottom - 1 || b.top >= a.bottom - 1;
  const onRows = (boxes) => boxes.some((a, i) => boxes.slice(i + 1).some((b) => apart(a, b)));
  const inFlow = (el) => [...el.children].filter((c) => shown(c) && !positioned(style(c)));
  const inRow = (s) =>
    /flex/.test(s.display) ? !s.flexDirection.startsWith("column") : !/grid|table/.test(s.display);
  for (const el of document.querySelectorAll(`${buttonSel}, ${segmentedSel}`)) {
    if (!shown(el) || wrapping.some((sel) => el.matches(sel))) continue;
    if (el.matches(segmentedSel)) {
      if (onRows(inFlow(el).map((c) => c.getBoundingClientRect()))) faults.push(`segmented control on more than one row: ${name(el)}`);
      continue;
    }
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let wraps = false;
    for (let n = walker.nextNode(); n && !wraps; n = walker.nextNode()) {
      if (!n.textContent.trim() || n.parentElement.closest(buttonSel) !== el || !shown(n.parentElement)) continue;
      wraps = onRows(lineBoxes(n));
    }
    // the pieces of a row (icon, label, key cap) on one line
    const s = style(el);
    if (!wraps && inRow(s)) {
      const pieces = inFlow(el).filter((c) => !/^(block|flex|grid|table|list-item)$/.test(style(c).display) || /flex/.test(s.display));
      const texts = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim()).flatMap(lineBoxes);
      wraps = onRows([...pieces.map((c) => c.getBoundingClientRect()), ...texts]);
    }
    if (wraps) faults.push(`content wraps onto a second line: ${name(el)}`);
  }

  // 5. Texts of one card that touch or lie over each other, each card
  // scrolled into view first. Texts of one run of words are not compared:
  // only texts of different boxes (a term and the next column's term).
  const flowOf = (el) => {
    for (let e = el; e; e = e.parentElement) if (!/^(inline|contents)$/.test(style(e).display)) return e;
    return el;
  };
  const clipOf = (el) => {
    let box = { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity };
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      if (!clips(style(a))) continue;
      const ar = a.getBoundingClientRect();
      box = { left: Math.max(box.left, ar.left), top: Math.max(box.top, ar.top), right: Math.min(box.right, ar.right), bottom: Math.min(box.bottom, ar.bottom) };
    }
    return box;
  };
  const quote = (n) => `"${n.textContent.trim().replace(/\s+/g, " ").slice(0, 30)}"`;
  for (const card of document.querySelectorAll(cardSel)) {
    if (!shown(card)) continue;
    card.scrollIntoView({ block: "nearest", inline: "nearest", behavior: "instant" });
    const pieces = [];
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const parent = n.parentElement;
      if (!n.textContent.trim() || parent.closest("select, option") || !shown(parent)) continue;
      const clip = clipOf(parent);
      for (const q of lineBoxes(n)) {
        const r = { left: Math.max(q.left, clip.left), right: Math.min(q.right, clip.right), top: Math.max(q.top, clip.top), bottom: Math.min(q.bottom, clip.bottom) };
        if (r.right - r.left > 0.5 && r.bottom - r.top > 0.5) pieces.push({ n, flow: flowOf(parent), layer: layerOf(parent), r });
      }
    }
    for (let i = 0; i < pieces.length; i++) {
      for (let j = i + 1; j < pieces.length; j++) {
        const a = pieces[i];
        const b = pieces[j];
        // a pop-up lies over the card's texts by design
        if (a.flow === b.flow || a.n === b.n || a.layer !== b.layer) continue;
        const x = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const y = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        const h = Math.min(a.r.bottom - a.r.top, b.r.bottom - b.r.top);
        // on one line with less than 2 px between them, or drawn over each other
        if ((x > -2 && y > h / 2) || (x > 2 && y > h / 4))
          faults.push(`texts ${x > 0 ? "overlap" : "touch"} in ${name(card).split(" ")[0]}: ${quote(a.n)} and ${quote(b.n)}`);
      }
    }
  }

  for (const [e, left, top] of saved) {
    e.scrollLeft = left;
    e.scrollTop = top;
  }
  // Controls of one layer and one scrolling box drawn over each other (content
  // that scrolls under a floating bar is reached by scrolling: see above).
  const scroller = (el) => {
    for (let a = el.parentElement; a; a = a.parentElement) if (a === document.body || scrolls(style(a))) return a;
    return null;
  };
  const rects = controls.map((el) => [el, el.getBoundingClientRect(), layerOf(el), scroller(el)]);
  for (let i = 0; i < rects.length; i++) {
    for (let j = i + 1; j < rects.length; j++) {
      const [a, ra, la, sa] = rects[i];
      const [b, rb, lb, sb] = rects[j];
      if (la !== lb || sa !== sb || a.contains(b) || b.contains(a)) continue;
      // a small button placed on a larger one (the copy button on a card's picture)
      const inside = (x, rx, ry) => positioned(style(x)) && !outside(rx, ry, 0);
      if (inside(a, ra, rb) || inside(b, rb, ra)) continue;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 1 && h > 1) faults.push(`controls drawn over each other: ${name(a)} and ${name(b)}`);
    }
  }
  return [...new Set(faults)];
}

/** Waits until the page's finite animations have ended (entrances, slides). */
export async function settle(app) {
  await app.browser.executeAsync((done) => {
    const end = Date.now() + 3000;
    const poll = () => {
      const running = document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      if (!running.length || Date.now() > end) requestAnimationFrame(() => done());
      else setTimeout(poll, 50);
    };
    poll();
  });
}

/** The layout faults of the current page, after its animations have ended. */
export async function layoutFaults(app, { allowed = ellipsisAllowed, wrapping = wrapAllowed } = {}) {
  await settle(app);
  return app.exec(measure, allowed, wrapping);
}
