// 10,000 sequential "set_menu_lang" calls through the real program's bridge
// against the same number of bare WebKitGTK message round trips, in one run.
// Prints both times and their ratio (target: program within 1.2x of bare).
//
//   node bench/commands/run.mjs --bare PATH [--program PATH]
//   BENCH_CALLS (10000), BENCH_ROUNDS (3), BENCH_WARMUP (500), BENCH_PASSES (2)
import { compare, median, fmt, envInt, binaryArgs } from "./lib.mjs";

const { bare, program } = binaryArgs();
const perRound = envInt("BENCH_CALLS", 10000);
const rounds = envInt("BENCH_ROUNDS", 3);
const warmup = envInt("BENCH_WARMUP", 500);

// Both pages send the text the program's page bridge sends for this call;
// the bare side answers null without reading it.
const message = JSON.stringify({ cmd: "set_menu_lang", args: { lang: "fr" } });
const bareSetup = `const call = () => ipc.postMessage(${JSON.stringify(message)});
const check = (v) => (v === null ? null : "bare answer was " + JSON.stringify(v));`;
const programSetup = `const call = () => window.__HOST__.invoke("set_menu_lang", { lang: "fr" });
const check = (v) => (v === null ? null : "program answer was " + JSON.stringify(v));`;

console.log(`bridge round trips: ${perRound} sequential calls per round, ${rounds} rounds per pass, passes alternate bare/program (${warmup} warm-up calls each)`);
const r = await compare({ bare, program, bareSetup, programSetup, warmup, perRound, rounds });

const row = (name, times) =>
  `  ${name.padEnd(34)} ${times.map(fmt).join("  ")}   median ${fmt(median(times))}  (${((median(times) * 1000) / perRound).toFixed(1)} us/call)`;
console.log(row("bare WebKitGTK handler (null)", r.bare));
console.log(row('program "set_menu_lang"', r.program));
const ratio = median(r.program) / median(r.bare);
console.log(`  ratio program / bare (medians)    ${ratio.toFixed(2)}x   target <= 1.20x  ${ratio <= 1.2 ? "met" : "NOT met"}`);
