// Starts the bare WebKitGTK program (in WebKit's default painting mode and
// painting on the CPU) and the real program in turn and
// reports, per side, the median time from spawn to the start-up marks and the
// median total PSS of the process and all its descendants.
// Environment: BENCH_RUNS (5) starts per side, BENCH_SAMPLE_MS (3000) when
// memory is sampled after the spawn, BENCH_TIMEOUT_MS (15000) per start.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { comm, pssKb, tree } from "../procs.mjs";

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const bare = opt("--bare");
const program = opt("--program");
if (!bare || !program) {
  console.error("usage: run.mjs --bare <bare program> --program <pelmora>");
  process.exit(2);
}
const runs = Number(process.env.BENCH_RUNS || 5);
const sampleMs = Number(process.env.BENCH_SAMPLE_MS || 3000);
const timeoutMs = Number(process.env.BENCH_TIMEOUT_MS || 15000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowUs = () => Number(process.hrtime.bigint() / 1000n);

/** One start: marks (µs after spawn) by "<label> <kind>", PSS by process name, total PSS. */
async function startOnce(binary, wanted, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "pelmora-bench-startup-"));
  mkdirSync(join(home, "data"));
  mkdirSync(join(home, "cache"));
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    PELMORA_STARTUP_MARKS: "1",
    ...extraEnv,
  };
  delete env.PELMORA_STDERR_FILE;
  const t0 = nowUs();
  const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const marks = {};
  let buf = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      const m = line.match(/^\[startup\] (\S+) (loaded|first-frame) (\d+)$/);
      if (m && !(`${m[1]} ${m[2]}` in marks)) marks[`${m[1]} ${m[2]}`] = Number(m[3]) - t0;
      else if (process.env.BENCH_VERBOSE) process.stderr.write(`  | ${line}\n`);
    }
  });
  const exited = new Promise((r) => child.once("exit", r));
  let gone = false;
  exited.then(() => (gone = true));

  await sleep(sampleMs);
  let total = 0;
  const byName = {};
  if (!gone) {
    for (const pid of tree(child.pid)) {
      const kb = pssKb(pid);
      total += kb;
      const name = comm(pid);
      byName[name] = byName[name] || { kb: 0, count: 0 };
      byName[name].kb += kb;
      byName[name].count += 1;
    }
  }
  const end = Date.now() + timeoutMs - sampleMs;
  while (!gone && Date.now() < end && !wanted.every((k) => k in marks)) await sleep(50);

  // Stop what we started: the program first, then any helper left behind.
  const helpers = gone ? [] : tree(child.pid).slice(1);
  if (!gone) child.kill("SIGTERM");
  const killed = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
  if (!killed) child.kill("SIGKILL");
  await sleep(200);
  for (const pid of helpers) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      /* already ended with its parent */
    }
  }
  rmSync(home, { recursive: true, force: true });
  if (gone && total === 0) throw new Error(`${binary} ended before memory was sampled (code ${child.exitCode})`);
  return { marks, total, byName };
}

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const h = s.length >> 1;
  return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2;
};
const ms = (us) => (Number.isFinite(us) ? `${(us / 1000).toFixed(1)} ms` : "—");
const mb = (kb) => (Number.isFinite(kb) ? `${(kb / 1024).toFixed(1)} MB` : "—");
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : "—");

// The bare program twice: in WebKit's default painting mode (through GL, a
// software rasteriser on a machine without a GPU) and painting on the CPU, as
// the program does there.
const sides = {
  bare: { binary: bare, wanted: ["bare loaded", "bare first-frame"], results: [] },
  "bare-cpu": { binary: bare, wanted: ["bare loaded", "bare first-frame"], results: [], env: { BENCH_BARE_CPU: "1" } },
  // A splash frame, when there is one, lands before the main page's first frame.
  program: { binary: program, wanted: ["main loaded", "main first-frame"], results: [] },
};

console.log(`start-up: ${runs} starts per side, alternating; memory sampled ${sampleMs} ms after spawn`);
// One unmeasured start each warms the disk cache for both sides alike.
for (const side of Object.values(sides)) await startOnce(side.binary, side.wanted, side.env);
for (let i = 0; i < runs; i++) {
  for (const [name, side] of i % 2 ? Object.entries(sides).reverse() : Object.entries(sides)) {
    const r = await startOnce(side.binary, side.wanted, side.env);
    side.results.push(r);
    const shown = Object.entries(r.marks).map(([k, v]) => `${k} ${ms(v)}`).join(", ");
    console.log(`  ${name.padEnd(8)} #${i + 1}: ${shown || "no marks"}; PSS ${mb(r.total)}`);
  }
}

const markMedian = (side, key) => median(side.results.map((r) => r.marks[key]));
const keys = (side) => [...new Set(side.results.flatMap((r) => Object.keys(r.marks)))].sort();
console.log("\nmedians (time from spawn):");
for (const [name, side] of Object.entries(sides))
  for (const key of keys(side)) console.log(`  ${name.padEnd(8)} ${key.padEnd(20)} ${ms(markMedian(side, key))}`);
console.log("\nmedian total PSS (process and descendants):");
for (const [name, side] of Object.entries(sides)) {
  console.log(`  ${name.padEnd(8)} ${mb(median(side.results.map((r) => r.total)))}`);
  const names = [...new Set(side.results.flatMap((r) => Object.keys(r.byName)))].sort();
  for (const n of names) {
    const count = median(side.results.map((r) => r.byName[n]?.count ?? 0));
    console.log(`    ${n.padEnd(18)} ${mb(median(side.results.map((r) => r.byName[n]?.kb ?? 0)))} (${count} process${count === 1 ? "" : "es"})`);
  }
}

const p = sides.program;
const splashFrames = p.results.filter((r) => "splash first-frame" in r.marks).length;
// The first frame of any window: what a person sees first when the splash does not paint.
const firstFrame = median(p.results.map((r) => Math.min(...Object.entries(r.marks).filter(([k]) => k.endsWith(" first-frame")).map(([, v]) => v))));
const programMem = median(p.results.map((r) => r.total));
for (const [name, targets] of [
  ["bare", { word: "target", frame: 1.15, mem: 1.1 }],
  ["bare-cpu", { word: "goal", frame: 1.0, mem: 0.9 }],
]) {
  const b = sides[name];
  const bareFrame = markMedian(b, "bare first-frame");
  const bareMem = median(b.results.map((r) => r.total));
  const how = name === "bare" ? "WebKit's default painting" : "painting on the CPU, like the program";
  console.log(`\nratios (program / ${name}: ${how}):`);
  console.log(`  splash first frame / bare first frame   ${ratio(markMedian(p, "splash first-frame"), bareFrame)}   (${targets.word} ≤ ${targets.frame.toFixed(2)}×; splash painted in ${splashFrames} of ${p.results.length} starts)`);
  console.log(`  first frame of any window / bare        ${ratio(firstFrame, bareFrame)}   (${ms(firstFrame)})`);
  console.log(`  main page loaded / bare first frame     ${ratio(markMedian(p, "main loaded"), bareFrame)}   (no target)`);
  console.log(`  total PSS                               ${ratio(programMem, bareMem)}   (${targets.word} ≤ ${targets.mem.toFixed(2)}×)`);
}
