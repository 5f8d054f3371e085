// "drag_prepare" with a 2,000,000-entry PNG byte list and a small SVG through
// the real program's bridge, against the bare WebKitGTK program answering
// null to the very same message text (same JSON, same size), in one run.
// Prints both times and their ratio (target: program within 3x of bare).
//
//   node bench/drag/run.mjs --bare PATH [--program PATH]
//   BENCH_PNG_ENTRIES (2000000), BENCH_CALLS (5), BENCH_WARMUP (1), BENCH_PASSES (2)
import { rmSync } from "node:fs";
import { compare, median, fmt, envInt, binaryArgs } from "../commands/lib.mjs";

const { bare, program } = binaryArgs();
const entries = envInt("BENCH_PNG_ENTRIES", 2000000);
const calls = envInt("BENCH_CALLS", 5);
const warmup = envInt("BENCH_WARMUP", 1);

// Built once per page, outside the timed part; each call serialises it again,
// as the interface would.
const payload = `const args = {
  slug: "bench-drag",
  svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><rect width="29" height="29" fill="#fff"/><path d="M0 0h7v7H0z"/></svg>',
  png: Array.from({ length: ${entries} }, (_, i) => (i * 7 + (i >> 8)) & 255),
};`;
const bareSetup = `${payload}
const call = () => ipc.postMessage(JSON.stringify({ cmd: "drag_prepare", args }));
const check = (v) => (v === null ? null : "bare answer was " + JSON.stringify(v));`;
const programSetup = `${payload}
const call = () => window.__HOST__.invoke("drag_prepare", args);
const check = (v) =>
  Array.isArray(v) && v.length === 2 && v.every((p) => typeof p === "string") ? null : "program answer was " + JSON.stringify(v);`;

const bytes = JSON.stringify(Array.from({ length: entries }, (_, i) => (i * 7 + (i >> 8)) & 255)).length;
console.log(`drag_prepare: ${entries} PNG entries (${(bytes / 1e6).toFixed(1)} MB of JSON) + small SVG; ${calls} timed calls after ${warmup} warm-up`);
console.log("baseline: the bare WebKitGTK handler answering null to the same message text");

const r = await compare({ bare, program, bareSetup, programSetup, warmup, perRound: 1, rounds: calls });
// The program keeps drag files for good; these two are ours to remove.
if (Array.isArray(r.last)) for (const path of r.last) rmSync(path, { force: true });

const row = (name, times) => `  ${name.padEnd(34)} ${times.map(fmt).join("  ")}   median ${fmt(median(times))}`;
console.log(row("bare WebKitGTK handler (null)", r.bare));
console.log(row('program "drag_prepare"', r.program));
const ratio = median(r.program) / median(r.bare);
console.log(`  ratio program / bare (medians)    ${ratio.toFixed(2)}x   target <= 3.00x  ${ratio <= 3 ? "met" : "NOT met"}`);
