// A long session in the real program: the editor opened and closed, then the
// dashboard's pages gone through, over and over, with the memory of the
// program's web processes read at the start, half-way and at the end: their
// anonymous memory (their heaps: the goal's figure) and their PSS, which also
// moves with the other programs on the machine that map the same libraries. Each
// half opens the editor BENCH_EDITOR/2 times and visits BENCH_PAGES/2 pages.
//
//   node bench/soak/run.mjs --program PATH     (bench/soak/run builds it and sets up the desktop)
//   BENCH_EDITOR (100), BENCH_PAGES (1000), BENCH_SETTLE_MS (5000),
//   BENCH_TABS (every tab; a comma-separated list of two or more visits only
//   those in turn, e.g. one page and the account page, to see which one grows)
import { ensureStandin } from "../../tests/e2e/helpers/standin.mjs";
import { makeHome, signInAt, start } from "../../tests/e2e/helpers/session.mjs";
import { sleep, waitFor } from "../../tests/e2e/harness.mjs";
import { envInt } from "../commands/lib.mjs";
import { inPage, webProcessMb, webProcessAnonymousMb } from "../page.mjs";

const programArg = process.argv.indexOf("--program");
if (programArg > 0) process.env.PELMORA_BINARY = process.argv[programArg + 1];
const editorTimes = envInt("BENCH_EDITOR", 100);
const pageVisits = envInt("BENCH_PAGES", 1000);
const settleMs = envInt("BENCH_SETTLE_MS", 5000);
// the loops run in slices, so that no single page script runs for minutes
const SLICE = 50;

/** Each tab and what shows once it has drawn its content, placeholders gone. */
const allTabs = [
  ["overview", ".qd-overview .qd-kpi-value", ".qd-overview .qd-chart-ph, .qd-overview .qd-top-ph"],
  ["qrcodes", ".qd-qcard-title", ".qd-qcard-skel"],
  ["stats", ".qd-stats .qd-kpis-5 .qd-kpi-value", ".qd-main .qd-skel"],
  ["sites", ".qd-site-meta", ".qd-site .qd-skel"],
  ["integrations", ".qd-int-card", ".qd-main .qd-skel"],
  ["profile", ".qd-facts", null],
];
const chosen = (process.env.BENCH_TABS ?? "").split(",").filter(Boolean);
const tabs = chosen.length ? allTabs.filter(([tab]) => chosen.includes(tab)) : allTabs;
// one tab alone would not change the page at all
if (tabs.length < 2) throw new Error("BENCH_TABS names fewer than two tabs of: " + allTabs.map(([tab]) => tab).join(", "));

const pageHelpers = `window.__soak = window.__soak || {
  async until(pred, what) {
    const t0 = performance.now();
    while (!pred()) {
      if (performance.now() - t0 > 30000) throw new Error("not shown after 30 s: " + what);
      await new Promise((r) => setTimeout(r, 10));
    }
  },
  // a same-document hash change without a navigation, which would end the
  // driver's script, nor a history entry (the program's own links add none);
  // the engine refuses more than 100 address changes in 10 s, so a fast pair
  // of pages waits for it
  async go(tab) {
    for (;;) {
      try {
        history.replaceState(null, "", "#" + tab);
        break;
      } catch (e) {
        if (e.name !== "SecurityError") throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    window.dispatchEvent(new HashChangeEvent("hashchange"));
  },
};`;

/** Opens the editor from the side bar's button and closes it again, `n` times. */
function editorRounds(app, n) {
  return inPage(
    app,
    `const q = (s) => document.querySelector(s);
    await __soak.go("qrcodes");
    await __soak.until(() => q(".qd-qcard-title"), "codes");
    const t0 = performance.now();
    for (let i = 0; i < ${n}; i++) {
      q(".qd-side-new").click();
      await __soak.until(() => q("#qd-qr-form input[name=destination]"), "editor");
      q(".qd-sheet .qd-crumb-back").click();
      await __soak.until(() => !q(".qd-sheet-layer"), "editor closed");
    }
    return performance.now() - t0;`,
    pageHelpers,
  );
}

/** Visits `n` pages in turn, from the `from`-th of the tabs, each until drawn. */
function pageRounds(app, n, from, list = tabs) {
  return inPage(
    app,
    `const tabs = ${JSON.stringify(list)};
    const q = (s) => document.querySelector(s);
    const t0 = performance.now();
    for (let i = 0; i < ${n}; i++) {
      const [tab, shown, pending] = tabs[(${from} + i) % tabs.length];
      await __soak.go(tab);
      await __soak.until(() => q(shown) && !(pending && q(pending)), tab);
    }
    return performance.now() - t0;`,
    pageHelpers,
  );
}

/**
 * The memory once the page has been left alone a while (the lowest of three
 * readings a second apart), and how many elements the page holds.
 */
async function settledMb() {
  await sleep(settleMs);
  const pss = [];
  const own = [];
  for (let i = 0; i < 3; i++) {
    pss.push(webProcessMb(app));
    own.push(webProcessAnonymousMb(app));
    await sleep(1000);
  }
  const nodes = await app.exec(() => document.getElementsByTagName("*").length);
  return { mb: Math.min(...own), pss: Math.min(...pss), nodes };
}

const shown = (m) =>
  `web processes ${m.mb.toFixed(1)} MB anonymous (${m.pss.toFixed(1)} MB PSS), ${m.nodes} elements in the page`;

async function half(label) {
  let editorMs = 0;
  let pagesMs = 0;
  const editors = Math.floor(editorTimes / 2);
  const visits = Math.floor(pageVisits / 2);
  for (let done = 0; done < editors; done += SLICE) editorMs += await editorRounds(app, Math.min(SLICE, editors - done));
  for (let done = 0; done < visits; done += SLICE) pagesMs += await pageRounds(app, Math.min(SLICE, visits - done), done);
  const memory = await settledMb();
  console.log(
    `${label}: editor ${editors}× (${(editorMs / Math.max(editors, 1)).toFixed(0)} ms each), ` +
      `pages ${visits}× (${(pagesMs / Math.max(visits, 1)).toFixed(0)} ms each), ${shown(memory)}`,
  );
  return memory.mb;
}

const standinUp = await ensureStandin();
const app = await start(makeHome("soak"));
try {
  await signInAt(app, "#qrcodes", { "pel-account-site": "site-studio" });
  await waitFor(() => app.exec(() => !!document.querySelector(".qd-qcard-title")), { timeout: 30000, message: "codes list" });
  // one of each first, so that the start holds what every page loads once
  await editorRounds(app, 1);
  await pageRounds(app, allTabs.length, 0, allTabs);
  const startMemory = await settledMb();
  const startMb = startMemory.mb;
  console.log(`start: ${shown(startMemory)}`);
  const halfMb = await half("half-way");
  const endMb = await half("end");
  const pct = (a, b) => ((b / a - 1) * 100).toFixed(1) + " %";
  console.log(`anonymous memory growth: start → half-way ${pct(startMb, halfMb)}, half-way → end ${pct(halfMb, endMb)} (goal: at most 10 %)`);
} finally {
  await app.end();
  await standinUp.close();
}
