// axe-core in the real webview: the script is handed to the page through the
// driver (which the page's content security policy does not stop), finite
// animations are finished so colours are read at rest, and the screen is
// checked as it is.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

/** Text below this contrast cannot be read by many people, whatever its size. */
export const minimumContrast = 3;

/** axe's findings on the current page: rule, impact, and per element its selector and contrast when measured. */
export async function axeFindings(app) {
  const present = await app.exec(() => typeof window.axe === "object");
  if (!present) await app.browser.execute(axeSource + "\n;return typeof window.axe;");
  return app.browser.executeAsync((done) => {
    for (const a of document.getAnimations()) {
      const timing = a.effect?.getComputedTiming?.();
      if (timing && Number.isFinite(timing.endTime)) a.finish();
    }
    window.axe
      .run(document, { resultTypes: ["violations"] })
      .then((r) =>
        done(
          r.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            nodes: v.nodes.map((n) => ({
              target: n.target.join(" "),
              ratio: n.any.find((c) => c.data && typeof c.data.contrastRatio === "number")?.data.contrastRatio ?? null,
              text: (document.querySelector(n.target[0])?.textContent ?? "").trim().slice(0, 40),
            })),
          })),
        ),
      )
      .catch((e) => done([{ id: "axe-error", impact: "critical", nodes: [{ target: String(e), ratio: null, text: "" }] }]));
  });
}

/**
 * Fails on any critical finding and on any text below 3:1 on the current
 * screen; answers all findings (less serious ones included) for the caller.
 */
export async function checkAccessibility(app, screenName) {
  const findings = await axeFindings(app);
  const critical = findings.filter((f) => f.impact === "critical");
  const unreadable = findings
    .filter((f) => f.id === "color-contrast")
    .flatMap((f) => f.nodes)
    .filter((n) => n.ratio !== null && n.ratio < minimumContrast);
  const show = (list) => JSON.stringify(list, null, 1);
  assert.deepEqual(critical, [], `${screenName}: critical accessibility findings\n${show(critical)}`);
  assert.deepEqual(unreadable, [], `${screenName}: text below ${minimumContrast}:1\n${show(unreadable)}`);
  return findings;
}
