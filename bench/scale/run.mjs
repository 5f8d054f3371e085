// The codes list and the statistics page in the real program as the site
// grows: the stand-in is seeded with N codes (and a year of their scans), and
// each figure is timed inside the page, BENCH_REPEAT times, median printed.
//
//   node bench/scale/run.mjs --program PATH     (bench/scale/run builds it and sets up the desktop)
//   BENCH_COUNTS (100,1000,5000), BENCH_REPEAT (5), BENCH_PARTS (list,stats)
//   BENCH_CSS: a style sheet laid over the program's, to weigh what a rule costs
//   (for instance "* { box-shadow: none !important }")
//
// Timing: an action is dispatched at the start of a frame (in a
// requestAnimationFrame callback) and the figure ends after the first frame
// that shows its result has been produced (a task queued from that frame's
// callbacks runs once its rendering is done). Memory: PSS of the program's
// web processes, after each step.
import { join } from "node:path";
import { build } from "vite";
import { inPage as runInPage, webProcessMb } from "../page.mjs";
import { pageHelpers, repaintPairs } from "./paint.mjs";
import { ensureStandin, standin } from "../../tests/e2e/helpers/standin.mjs";
import { makeHome, signInAt, start, storedSession } from "../../tests/e2e/helpers/session.mjs";
import { repoRoot, waitFor } from "../../tests/e2e/harness.mjs";
import { envInt, median } from "../commands/lib.mjs";

const programArg = process.argv.indexOf("--program");
if (programArg > 0) process.env.PELMORA_BINARY = process.argv[programArg + 1];
const counts = (process.env.BENCH_COUNTS || "100,1000,5000").split(",").map(Number).filter((n) => n > 0);
const repeat = envInt("BENCH_REPEAT", 5);
const parts = (process.env.BENCH_PARTS || "list,stats").split(",");
const site = "site-studio";

const inPage = (app, body) => runInPage(app, body, pageHelpers);

// ---- the steps ----

const cardsSel = ".qd-qr-grid .qd-qcard:not(.qd-qcard-skel)";

async function listDrawn(app) {
  const drawn = [];
  const inPageAt = [];
  const requests = [];
  for (let i = 0; i < repeat; i++) {
    // leave the list, then come back: the tab fetches and draws it again
    await app.exec(() => {
      location.hash = "#profile";
    });
    await waitFor(() => app.exec((sel) => !document.querySelector(sel), cardsSel), { message: "list gone" });
    const r = await inPage(
      app,
      // when the cards join the page (the service's answer read and rendered), apart from when they are drawn
      `const cards = () => document.querySelector(${JSON.stringify(cardsSel)});
      let t0 = 0;
      let joined = 0;
      const watch = new MutationObserver(() => {
        if (!joined && cards()) joined = performance.now();
      });
      watch.observe(document.body, { childList: true, subtree: true });
      performance.clearMeasures("pel:codes-request");
      // a same-document hash change without a navigation, which would end the driver's script
      const ms = await __scale.time(() => {
        t0 = performance.now();
        history.pushState(null, "", "#qrcodes");
        window.dispatchEvent(new HashChangeEvent("hashchange"));
      }, () => !!cards());
      watch.disconnect();
      // the list's own request: from its start to its answer read
      const request = performance.getEntriesByName("pel:codes-request").at(-1)?.duration ?? NaN;
      return { ms, joined: joined - t0, request };`,
    );
    drawn.push(r.ms);
    inPageAt.push(r.joined);
    requests.push(r.request);
  }
  return { drawn, inPageAt, requests };
}

/** Types a word letter by letter into the search field, then takes it away again. */
async function keystrokes(app) {
  return inPage(
    app,
    `const input = document.querySelector(".qd-search input");
    const word = "poster 1";
    const steps = [];
    for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
    for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
    const type = (text) => () => {
      input.value = text;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const frame = [];
    const work = [];
    for (let r = 0; r < ${repeat}; r++) {
      for (const text of steps) frame.push(await __scale.time(type(text), () => true));
      for (const text of steps) work.push(await __scale.work(type(text)));
    }
    return { frame, work };`,
  );
}

/** The measure's floors: frames whose only change is the colour of a small square, or of a cover over the whole window. */
async function floor(app) {
  return inPage(
    app,
    `let dot = document.getElementById("pel-bench-dot");
    if (!dot) {
      dot = document.createElement("div");
      dot.id = "pel-bench-dot";
      dot.style.cssText = "position:fixed;left:0;bottom:0;width:4px;height:4px;z-index:9999;pointer-events:none";
      document.body.appendChild(dot);
    }
    const cover = document.createElement("div");
    cover.style.cssText = "position:fixed;inset:0;z-index:9999;pointer-events:none";
    document.body.appendChild(cover);
    const small = [];
    const whole = [];
    for (let r = 0; r < ${repeat} * 2; r++) {
      small.push(await __scale.time(() => { dot.style.background = r % 2 ? "#000" : "#fff"; }, () => true));
      whole.push(await __scale.time(() => { cover.style.background = r % 2 ? "#123" : "#321"; }, () => true));
    }
    cover.remove();
    return { small, whole };`,
  );
}

const repaints = (app) => repaintPairs(app, repeat * 2);

async function filterChanges(app) {
  return inPage(
    app,
    `const chips = () => [...document.querySelectorAll(".qd-chip")];
    const frame = [];
    const work = [];
    for (let r = 0; r < ${repeat}; r++) {
      for (const i of [1, 2, 3, 4, 0]) {
        frame.push(await __scale.time(() => chips()[i].click(), () => chips()[i].classList.contains("is-on")));
      }
      for (const i of [1, 2, 3, 4, 0]) work.push(await __scale.work(() => chips()[i].click()));
    }
    return { frame, work };`,
  );
}

async function switchToggles(app) {
  const times = [];
  for (let i = 0; i < repeat * 2; i++) {
    times.push(
      await inPage(
        app,
        `const card = document.querySelector(".qd-qcard:not(.is-busy) [role=switch]").closest(".qd-qcard");
        const id = card.getAttribute("data-id");
        const was = card.querySelector("[role=switch]").getAttribute("aria-checked");
        const now = () => document.querySelector('.qd-qcard[data-id="' + id + '"]');
        return __scale.time(() => card.querySelector("[role=switch]").click(),
          () => now()?.classList.contains("is-off") === (was === "true"));`,
      ),
    );
    // the answer settles before the next toggle
    await waitFor(() => app.exec(() => !document.querySelector(".qd-qcard.is-busy")), { message: "toggle settled" });
  }
  return times;
}

async function statsPeriod(app) {
  await app.exec(() => {
    location.hash = "#stats";
  });
  const settled = () => app.exec(() => !!document.querySelector(".qd-stats") && !document.querySelector(".qd-stats .qd-toolbar .qd-spinner"));
  await waitFor(settled, { timeout: 60000, message: "statistics page" });
  const drawn = [];
  for (let i = 0; i < repeat; i++) {
    for (const [index, keep] of [[3, true], [1, false]]) {
      const r = await inPage(
        app,
        `const radios = () => [...document.querySelectorAll(".qd-stats .qd-segmented [role=radio]")];
        const spinner = () => !!document.querySelector(".qd-stats .qd-toolbar .qd-spinner");
        // the page has asked for the new report (its spinner came) and drawn the answer (it went)
        let asked = false;
        const watch = new MutationObserver(() => { asked = asked || spinner(); });
        watch.observe(document.querySelector(".qd-stats"), { childList: true, subtree: true });
        const ms = await __scale.time(() => radios()[${index}].click(),
          () => radios()[${index}].getAttribute("aria-checked") === "true" && asked && !spinner());
        watch.disconnect();
        return ms;`,
      );
      if (keep) drawn.push(r);
    }
  }
  return { drawn, derived: await deriving(app, 365) };
}

/** The statistics page's table functions, built apart from the program, as a script that defines `__benchDerive`. */
async function deriveScript() {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    root: repoRoot,
    build: { write: false, lib: { entry: join(repoRoot, "web/insights/stats/derive.ts"), formats: ["iife"], name: "__benchDerive" } },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}
/**
 * What the page derives from a new report (its three tables, each once, as on
 * a period change), timed in the page on the service's report of `days`.
 */
async function deriving(app, days) {
  const { access } = await storedSession(app);
  const answer = await standin("GET", `/api/account/stats?site=${site}&days=${days}`, { token: access });
  if (answer.status !== 200) throw new Error(`the ${days}-day report: ${answer.status} ${JSON.stringify(answer.body)}`);
  // a driver's script runs as a function's body: its var stays inside
  await app.exec(`${deriveCode}\nwindow.__benchDerive = __benchDerive;`);
  return inPage(
    app,
    `const text = ${JSON.stringify(JSON.stringify(answer.body))};
    const derive = (report) => {
      __benchDerive.codeRows(report);
      __benchDerive.codeChoices(report, "");
      __benchDerive.campaignGroups(report, "campaign");
    };
    // warmed as in the page, which has derived from earlier reports by then
    derive(JSON.parse(text));
    const times = [];
    for (let r = 0; r < ${repeat}; r++) {
      // parsed again each time: the page's report is a new object on each answer
      const report = JSON.parse(text);
      const t0 = performance.now();
      derive(report);
      times.push(performance.now() - t0);
    }
    return times;`,
  );
}

// ---- the run ----

const fmt = (x, unit) =>
  !Number.isFinite(x) ? "—" : unit === "×" ? x.toFixed(2) : x >= 100 ? x.toFixed(0) : x.toFixed(1);
const results = new Map();

const deriveCode = parts.includes("stats") ? await deriveScript() : "";
const stand = await ensureStandin();
const home = makeHome("scale");
const app = await start(home);
try {
  await signInAt(app, "#profile", { "pel-account-site": site });
  await waitFor(() => app.exec(() => !!document.querySelector(".qd-shell")), { timeout: 30000, message: "dashboard" });
  await app.browser.setTimeout({ script: 600000 });
  if (process.env.BENCH_CSS) {
    await app.exec((css) => {
      const sheet = document.createElement("style");
      sheet.textContent = css;
      document.head.appendChild(sheet);
    }, process.env.BENCH_CSS);
    console.log(`with the style sheet: ${process.env.BENCH_CSS}`);
  }
  console.log(`scale: site of N codes, a 365-day report; each figure the median of ${repeat} runs (keystrokes: ${repeat} × 16)`);

  for (const n of counts) {
    const seeded = await standin("POST", "/__test/seed-codes", { body: { site, count: n } });
    if (seeded.status !== 204) throw new Error(`seeding ${n} codes: ${seeded.status} ${JSON.stringify(seeded.body)}`);
    const r = {};
    const floors = await floor(app);
    r.floor = median(floors.small);
    r.floorWhole = median(floors.whole);
    if (parts.includes("list")) {
      const list = await listDrawn(app);
      r.listDrawn = median(list.drawn);
      r.listJoined = median(list.inPageAt);
      r.request = median(list.requests);
      r.memList = webProcessMb(app);
      const paints = await repaints(app);
      r.bare = median(paints.plain);
      r.pageWhole = median(paints.page);
      r.pageRatio = r.pageWhole / r.bare;
      r.listBudget = r.request + 12 * r.bare;
      r.listRatio = r.listDrawn / r.listBudget;
      const keys = await keystrokes(app);
      r.keystroke = median(keys.frame);
      r.keystrokeMax = Math.max(...keys.frame);
      r.keystrokeWork = median(keys.work);
      r.keystrokeRatio = r.keystroke / r.bare;
      r.memSearch = webProcessMb(app);
      const filters = await filterChanges(app);
      r.filter = median(filters.frame);
      r.filterWork = median(filters.work);
      r.filterRatio = r.filter / r.bare;
      r.memFilter = webProcessMb(app);
      r.toggle = median(await switchToggles(app));
      r.memToggle = webProcessMb(app);
    }
    if (parts.includes("stats")) {
      const stats = await statsPeriod(app);
      r.statsDrawn = median(stats.drawn);
      r.derive = median(stats.derived);
      r.memStats = webProcessMb(app);
    }
    results.set(n, r);
    console.log(`  N=${n}: done`);
  }
} finally {
  await app.end();
  await stand.close();
}

const rows = [
  ["a frame repainting a 4 px square (floor)", "floor", "ms", () => null, ""],
  ["a frame repainting the whole window (floor)", "floorWhole", "ms", () => null, "(the page shown under an opaque cover)"],
  ["bare window repainted (nothing but a plain cover)", "bare", "ms", () => null, "the baseline of the ratios below"],
  ["codes page repainted whole", "pageWhole", "ms", () => null, ""],
  ["  against the bare window", "pageRatio", "×", (n, v) => v <= 2, "≤ 2×"],
  ["codes list: tab activation → cards drawn", "listDrawn", "ms", (n, v) => (n === 1000 ? v <= 300 : null), "≤ 300 ms at 1,000"],
  ["  of which until the cards are in the page", "listJoined", "ms", () => null, "(the request, its answer read, rendering)"],
  ["  the list's request: one round trip to the service", "request", "ms", () => null, "(from its start to its answer read)"],
  ["  against that round trip + 12 bare repaints", "listRatio", "×", (n, v) => v <= 1, "≤ 1×"],
  ["codes list: one search keystroke (median)", "keystroke", "ms", (n, v) => (n === 1000 ? v <= 16 : n === 5000 ? v <= 50 : null), "≤ 16 ms at 1,000, ≤ 50 ms at 5,000"],
  ["  against the bare window", "keystrokeRatio", "×", (n, v) => v <= 2, "≤ 2×"],
  ["codes list: one search keystroke (slowest)", "keystrokeMax", "ms", () => null, ""],
  ["codes list: one keystroke, work before painting", "keystrokeWork", "ms", (n, v) => (n === 1000 ? v <= 16 : n === 5000 ? v <= 50 : null), "(the same targets)"],
  ["codes list: one filter change", "filter", "ms", (n, v) => (n === 1000 ? v <= 16 : null), "≤ 16 ms at 1,000"],
  ["  against the bare window", "filterRatio", "×", (n, v) => v <= 2, "≤ 2×"],
  ["codes list: one filter change, work before painting", "filterWork", "ms", (n, v) => (n === 1000 ? v <= 16 : null), "(the same target)"],
  ["codes list: one switch toggle", "toggle", "ms", () => null, ""],
  ["statistics: period change → page drawn (365 days)", "statsDrawn", "ms", () => null, ""],
  ["statistics: deriving the tables", "derive", "ms", () => null, "(the page's functions on its report, timed by the benchmark)"],
  ["web process PSS after the list drawn", "memList", "MB", () => null, ""],
  ["web process PSS after the keystrokes", "memSearch", "MB", () => null, ""],
  ["web process PSS after the filter changes", "memFilter", "MB", () => null, ""],
  ["web process PSS after the toggles", "memToggle", "MB", () => null, ""],
  ["web process PSS after the statistics", "memStats", "MB", () => null, ""],
];
const ns = [...results.keys()];
const growth = results.has(1000) && results.has(5000);
console.log("");
console.log(["figure".padEnd(52), ...ns.map((n) => `N=${n}`.padStart(10)), growth ? "  5000/1000" : "", "  target"].join(""));
for (const [label, key, unit, check, target] of rows) {
  if (ns.every((n) => results.get(n)[key] === undefined)) continue;
  const cells = ns.map((n) => {
    const v = results.get(n)[key];
    const ok = check(n, v);
    return (fmt(v, unit) + " " + unit + (ok === false ? "!" : "")).padStart(10);
  });
  const g = growth ? `${(results.get(5000)[key] / results.get(1000)[key]).toFixed(2)}×`.padStart(11) : "";
  console.log([label.padEnd(52), ...cells, g, "  " + target].join(""));
}
console.log("\n'!' marks a figure that misses its target; growth above 5.00× from 1,000 to 5,000 codes is faster than linear.");
