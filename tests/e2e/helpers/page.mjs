// Driving the interface in the real webview: presses that wait until the
// element can take them, waits on what a page shows that tell the last thing
// seen when they run out, tabs and toasts.
import { waitFor } from "../harness.mjs";

/** Clicks the element of a WebdriverIO selector once it can be clicked. */
export async function click(app, selector) {
  const el = await app.browser.$(selector);
  await el.waitForClickable({ timeout: 10000 });
  await el.click();
}

/** Clicks the button whose whole text is `label`. */
export const clickButton = (app, label) => click(app, `button=${label}`);

/**
 * Reads a state with `read()` until `pred` passes; answers that state. On
 * timeout the error names `what` and shows the last state read (through
 * `show`, for states too large to print whole).
 */
export async function waitForState(read, what, pred, { timeout = 15000, label = "last", show = (s) => s } = {}) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        last = await read();
        return pred(last) ? last : null;
      },
      { timeout, message: what },
    );
  } catch (e) {
    e.message += `\n${label}: ` + JSON.stringify(show(last));
    throw e;
  }
}

/** Goes to a dashboard tab the way a link to "#" + tab does. */
export function openTab(app, tab) {
  return app.exec((t) => {
    location.hash = "#" + t;
  }, tab);
}

/** The texts of the toasts on screen. */
export const toasts = (app) => app.exec(() => [...document.querySelectorAll(".qd-toast")].map((t) => t.textContent));

/**
 * Reloads the page with these local storage entries (null removes one) and
 * this hash; resolves once the new document has loaded. A reload starts a
 * moment after it is asked for, so without this a wait that follows can be
 * met by the old document and the next step land in the one that replaces it.
 */
export async function reloadPage(app, { storage = {}, hash = null } = {}) {
  await app.exec(
    (entries, h) => {
      window.__e2eOldDocument = true;
      for (const [k, v] of Object.entries(entries)) {
        if (v === null) localStorage.removeItem(k);
        else localStorage.setItem(k, v);
      }
      if (h !== null) location.hash = h;
      location.reload();
    },
    storage,
    hash,
  );
  await waitFor(() => app.exec(() => !window.__e2eOldDocument && document.readyState === "complete"), {
    timeout: 20000,
    message: "the page reloaded",
  });
}
