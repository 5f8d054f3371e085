// What the scale benchmarks time in the page: frames after an action, and
// the codes page's whole repaint against the bare window's.
import { inPage } from "../page.mjs";

/**
 * Page source: `window.__scale.time(act, ready)` resolves with the ms from the
 * action to the end of the first frame drawn once `ready()` holds;
 * `__scale.work(act)` with the ms until the page is laid out again.
 */
export const pageHelpers = `window.__scale = window.__scale || {
  afterFrame: () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
  async time(act, ready) {
    await this.afterFrame();
    return new Promise((resolve, reject) => {
      let t0 = 0;
      let frames = 0;
      const tick = () => {
        frames += 1;
        if (frames === 1) {
          t0 = performance.now();
          try { act(); } catch (e) { reject(e); return; }
        }
        const readyAtStart = frames > 1 && ready();
        setTimeout(() => {
          // ready before this frame's rendering, or made ready by the action within it
          if (readyAtStart || (frames === 1 && ready())) resolve(performance.now() - t0);
          else if (performance.now() - t0 > 60000) reject(new Error("not ready after 60 s"));
          else requestAnimationFrame(tick);
        }, 0);
      };
      requestAnimationFrame(tick);
    });
  },
  // The interface's own work for an action: its rendering (a microtask after
  // the action), then style and layout; the painting that follows is not in it.
  async work(act) {
    await this.afterFrame();
    return new Promise((resolve) => requestAnimationFrame(() => {
      const t0 = performance.now();
      act();
      queueMicrotask(() => queueMicrotask(() => {
        void document.body.offsetHeight;
        resolve(performance.now() - t0);
      }));
    }));
  },
};`;

/**
 * The codes page repainted whole (a transparent cover over the window changes
 * its colour, so everything under it is painted again), and the bare window:
 * the same window with nothing shown but a plain cover, whose colour changes.
 * Taken in turn, `count` of each, so a busy machine weighs on both alike;
 * `css`, when given, is laid over the page's style sheets meanwhile.
 */
export function repaintPairs(app, count, css = "") {
  return inPage(
    app,
    `scrollTo(0, 0);
    const sheet = document.createElement("style");
    sheet.textContent = ${JSON.stringify(css)};
    if (sheet.textContent) document.head.appendChild(sheet);
    const cover = document.createElement("div");
    cover.id = "pel-bench-cover";
    cover.style.cssText = "position:fixed;inset:0;z-index:9999;pointer-events:none";
    document.body.appendChild(cover);
    const bare = document.createElement("style");
    bare.textContent = "body > :not(#pel-bench-cover) { visibility: hidden !important }";
    const page = [];
    const plain = [];
    for (let r = 0; r < ${count}; r++) {
      cover.style.background = "#00000001";
      page.push(await __scale.time(() => { cover.style.background = r % 2 ? "#00000002" : "#00000003"; }, () => true));
      document.head.appendChild(bare);
      cover.style.background = "#123";
      plain.push(await __scale.time(() => { cover.style.background = r % 2 ? "#124" : "#321"; }, () => true));
      bare.remove();
    }
    cover.remove();
    sheet.remove();
    return { page, plain };`,
    pageHelpers,
  );
}
