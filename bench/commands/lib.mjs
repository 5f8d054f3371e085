// Shared by the bridge benchmarks: runs one loop in the real program's main
// page (through the end-to-end harness) and the same loop in the bare
// WebKitGTK program, and prints the figures.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, waitFor } from "../../tests/e2e/harness.mjs";

/**
 * The loop both sides run, as source text so it is the very same code in both
 * pages. `call` makes one round trip and resolves with its answer; `check`
 * looks at the first answer; the result is each timed round's milliseconds and
 * the last answer.
 */
export const loopSource = `async function benchLoop(call, check, warmup, perRound, rounds) {
  const first = await call();
  const problem = check(first);
  for (let i = 1; i < warmup; i++) await call();
  const times = [];
  let last = first;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    for (let i = 0; i < perRound; i++) last = await call();
    times.push(performance.now() - t0);
  }
  return { times, problem, last };
}`;

/** Runs the loop in the bare program; `setup` is page source defining `call` and `check`. */
export function runBare({ binary, setup, warmup, perRound, rounds, timeoutS = 900 }) {
  const dir = mkdtempSync(join(tmpdir(), "pelmora-bench-"));
  const page = join(dir, "page.html");
  writeFileSync(
    page,
    `<!doctype html><meta charset="utf-8"><title>bare bridge</title><script>
${loopSource}
const ipc = window.webkit.messageHandlers.__bare_ipc;
${setup}
benchLoop(call, check, ${warmup}, ${perRound}, ${rounds}).then(
  (r) => window.webkit.messageHandlers.bench_done.postMessage(JSON.stringify(r)),
  (e) => window.webkit.messageHandlers.bench_done.postMessage(JSON.stringify({ error: String(e) })));
</script>`,
  );
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [page, String(timeoutS)], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      rmSync(dir, { recursive: true, force: true });
      const line = out.trim().split("\n").pop() || "";
      try {
        const r = JSON.parse(line);
        if (r.error) reject(new Error(`bare page: ${r.error}`));
        else resolve(r);
      } catch {
        reject(new Error(`bare program ended with ${code}: ${err.trim() || out.trim()}`));
      }
    });
  });
}

/**
 * Starts the real program under the harness, waits until the hand-over is
 * over (main shown, splash gone) and runs the loop in the main page; `setup`
 * defines `call` and `check` over window.__HOST__.
 */
export async function runProgram({ binary, setup, warmup, perRound, rounds, timeoutS = 900 }) {
  const app = await launch(binary ? { binary } : {});
  try {
    await app.switchTo("main", { timeout: 20000 });
    await waitFor(async () => (await app.invoke("plugin:window|is_visible", { label: "main" })).value === true, {
      timeout: 20000,
      message: "main visible",
    });
    await waitFor(async () => !(await app.windows()).some((w) => new URL(w.url).pathname === "/splash.html"), {
      timeout: 20000,
      message: "splash closed",
    });
    await app.switchTo("main");
    await app.browser.setTimeout({ script: timeoutS * 1000 });
    const script = `const done = arguments[arguments.length - 1];
${loopSource}
${setup}
benchLoop(call, check, ${warmup}, ${perRound}, ${rounds}).then(done, (e) => done({ error: String(e) }));`;
    const r = await app.browser.executeAsync(script);
    if (r && r.error) throw new Error(`program page: ${r.error}`);
    return r;
  } finally {
    await app.end();
  }
}

// "--bare PATH [--program PATH]" from the command line; exits on a missing bare program.
export function binaryArgs() {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const bare = arg("--bare");
  if (!bare) {
    console.error("usage: run.mjs --bare PATH [--program PATH]");
    process.exit(2);
  }
  return { bare, program: arg("--program") };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

export const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** Positive integer from the environment, or the default. */
export function envInt(name, fallback) {
  const v = Number.parseInt(process.env[name] ?? "", 10);
  return Number.isFinite(v) && v > 0 ? v : fallback;
}

/**
 * Alternates bare and program passes (BENCH_PASSES, default 2) so a busy
 * machine weighs on both sides alike; returns every timed round of each side.
 */
export async function compare({ bare, program, bareSetup, programSetup, warmup, perRound, rounds }) {
  const passes = envInt("BENCH_PASSES", 2);
  const out = { bare: [], program: [], notes: [], last: null };
  for (let pass = 0; pass < passes; pass++) {
    const b = await runBare({ binary: bare, setup: bareSetup, warmup, perRound, rounds });
    const p = await runProgram({ binary: program, setup: programSetup, warmup, perRound, rounds });
    out.bare.push(...b.times);
    out.program.push(...p.times);
    if (b.problem) out.notes.push(`bare: ${b.problem}`);
    if (p.problem) out.notes.push(`program: ${p.problem}`);
    out.last = p.last;
  }
  for (const n of new Set(out.notes)) console.log(`note (${n})`);
  return out;
}
