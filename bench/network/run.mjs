// The program's requests to the service through a relay of our own that adds
// a fixed delay each way (the loopback has none and this kernel has no netem):
// a cold and a warm account GET in round trips, the connections opened by ten
// GETs in a row, and from the sign-in press until the codes are drawn the
// time, the time spent waiting on the line (the relay's own account: from a
// client's bytes to the first byte of the answer, overlapping waits counted
// once) and the connections, with the stand-in's own log of that run.
// Then, from the stand-in's own count of the connections it accepted: those
// the HTTP service used for the sign-in and a walk through the six pages, and
// for ten calls at once (over HTTP/2, which the stand-in speaks to clients
// that offer it); and the time three GETs take together once every packet of
// the connections open to the service is dropped (new connections pass),
// without and with a network change reported at that moment.
// The baseline, measured in the same run: one warm keep-alive GET from Node
// through the same relay, the least a request can cost. With --baseline, a
// second program (an older build) is measured the same way, in turn.
import { performance } from "node:perf_hooks";
import https from "node:https";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/server.mjs";
import { startRelay } from "../../tools/relay/relay.mjs";
import { waitFor } from "../../tests/e2e/harness.mjs";
import { makeHome, signedOutInEnglish, start, waitForSignInScreen } from "../../tests/e2e/helpers/session.mjs";
import { clickButton } from "../../tests/e2e/helpers/page.mjs";
import { screens } from "../../tests/e2e/helpers/screens.mjs";
import { standinDir } from "../../tests/e2e/helpers/standin.mjs";
import { changeNetwork, dropConnections, openConnections, pageGets as lineGets, restoreLine } from "../../tests/e2e/helpers/line.mjs";

const args = process.argv.slice(2);
const opt = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
const programs = [["this build", opt("--program")], ...(opt("--baseline") ? [["baseline", opt("--baseline")]] : [])];
const delayMs = Number(process.env.BENCH_DELAY_MS || 25);
const passes = Number(process.env.BENCH_PASSES || 2);
const origin = "https://127.0.0.1:47615";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, d = 1) => x.toFixed(d);

const standin = await startStandin({ port: 47616, dir: standinDir, origin });
const relay = await startRelay({ port: 47615, target: 47616, delayMs });
let log = [];
standin.server.on("request", (req) => log.push({ at: performance.now(), line: req.method + " " + req.url.split("?")[0] }));
const ca = readFileSync(join(standinDir, "cert.pem"));
const reset = () => new Promise((resolve, reject) => {
  https.request(origin + "/__test/reset", { method: "POST", ca, agent: false }, (res) => res.resume().on("end", resolve)).on("error", reject).end();
});

/** The least a request costs: warm keep-alive GETs from Node through the relay. */
async function nodeGet() {
  const agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca });
  const once = () => new Promise((resolve, reject) => {
    const t0 = performance.now();
    https.get(origin + "/signup", { agent }, (res) => res.resume().on("end", () => resolve(performance.now() - t0))).on("error", reject);
  });
  await once();
  const times = [];
  for (let i = 0; i < 10; i++) times.push(await once());
  agent.destroy();
  return median(times);
}

/** n GETs of the account summary in a row from the page, through the host's HTTP service: their times. */
async function pageGets(app, token, n) {
  const results = await lineGets(app, origin + "/api/account", token, n, { guardMs: 60000 });
  const failed = results.find((r) => r.status !== 200);
  if (failed) throw new Error("a GET failed: " + JSON.stringify(failed));
  return results.map((r) => r.ms);
}

const walk = ["overview", "QR codes", "statistics", "sites", "profile", "connected tools"].map((name) => screens.find((s) => s.name === name));

/** The connections the stand-in counted since its count was reset: the HTTP service's (no user agent) and the webview's. */
function used() {
  const { connections } = standin.transport.state();
  const of = (pick) => {
    const mine = connections.filter((c) => c.requests > 0 && pick(c.agent ?? ""));
    const by = (p) => mine.filter((c) => c.protocol === p).length;
    return { all: mine.length, h2: by("h2"), h1: by("http/1.1"), requests: mine.reduce((n, c) => n + c.requests, 0) };
  };
  return { service: of((a) => a === ""), webview: of((a) => a.includes("Mozilla")) };
}

/**
 * Every packet of the connections now open to the service is dropped, with a
 * network change reported or not; then three GETs in a row, at once or
 * `heardMs` after: how long they took together and how many were answered.
 */
async function afterDrop(app, token, change, { heardMs = 0 } = {}) {
  await lineGets(app, origin + "/api/account", token, 1, { guardMs: 60000 }); // a kept connection, used just now
  await dropConnections(await openConnections(47615), 47615);
  if (change) await changeNetwork();
  // the GETs start that long after the report, once the program has heard it (the host gathers reports for 200 ms)
  await new Promise((r) => setTimeout(r, heardMs));
  const t0 = performance.now();
  const results = await lineGets(app, origin + "/api/account", token, 3, { guardMs: 60000 });
  return { ms: performance.now() - t0, answered: results.filter((r) => r.status === 200).length };
}

async function measure(label, binary) {
  await reset();
  const home = makeHome("bench-network");
  process.env.PELMORA_BINARY = binary; // the harness starts what this names
  const app = await start(home);
  try {
    await app.switchTo("main", { timeout: 20000 });
    await signedOutInEnglish(app);
    await app.exec(() => location.reload());
    await waitForSignInScreen(app);
    await new Promise((r) => setTimeout(r, 500));
    relay.reset();
    standin.transport.reset();
    log = [];
    const t0 = performance.now();
    await clickButton(app, "Sign in");
    await waitFor(() => app.exec(() => document.querySelectorAll(".qd-qcard:not(.qd-qcard-skel)").length > 0), {
      timeout: 60000,
      interval: 5,
      message: "codes drawn",
    });
    const t1 = performance.now();
    const signIn = {
      ms: t1 - t0,
      waited: relay.waitedMs(t0, t1),
      connections: relay.connections,
      log: log.map((e) => ({ ...e, at: e.at - t0 })),
    };
    await new Promise((r) => setTimeout(r, 1500)); // late loads of the first screen settle
    for (const page of walk) await page.open(app, "en");
    const walked = used();
    const token = JSON.parse((await app.invoke("session_get", {})).value).access;
    // A fresh program has no connection to its service's origin yet only at
    // its start; here the first timed GET may find one left by the dashboard.
    relay.reset();
    const gets = await pageGets(app, token, 10);
    if (gets.error) throw new Error(gets.error);
    const perRequest = relay.connections / 10;
    // The same on the bare loopback: the program's own part of a request.
    relay.delayMs = 0;
    const bare = await pageGets(app, token, 10);
    relay.delayMs = delayMs;
    if (bare.error) throw new Error(bare.error);
    standin.transport.reset();
    const together = await lineGets(app, origin + "/api/account", token, 10, { together: true, guardMs: 60000 });
    const atOnce = { ...used(), answered: together.filter((r) => r.status === 200).length };
    // Last: what follows leaves dead connections behind.
    const dropped = await afterDrop(app, token, false);
    const droppedChanged = await afterDrop(app, token, true);
    const droppedHeard = await afterDrop(app, token, true, { heardMs: 1000 });
    return { label, signIn, gets, bare, perRequest, walked, atOnce, dropped, droppedChanged, droppedHeard };
  } finally {
    await app.end();
    await restoreLine();
  }
}

const rtt = 2 * delayMs;
console.log(`relay: ${delayMs} ms each way, a ${rtt} ms round trip; ${passes} passes per program, alternating`);
const results = Object.fromEntries(programs.map(([label]) => [label, []]));
let floor = [];
for (let p = 0; p < passes; p++) {
  for (const [label, binary] of programs) {
    floor.push(await nodeGet());
    results[label].push(await measure(label, binary));
  }
}
const floorMs = median(floor);
console.log(`baseline: a warm keep-alive GET from Node through the relay: ${fmt(floorMs)} ms = ${fmt(floorMs / rtt, 2)} round trips`);
for (const [label] of programs) {
  const runs = results[label];
  const warm = median(runs.map((r) => median(r.gets.slice(1))));
  const first = median(runs.map((r) => r.gets[0]));
  const bare = median(runs.map((r) => median(r.bare.slice(1))));
  const perRequest = median(runs.map((r) => r.perRequest));
  const signIn = median(runs.map((r) => r.signIn.ms));
  const waited = median(runs.map((r) => r.signIn.waited));
  const conns = median(runs.map((r) => r.signIn.connections));
  const walkService = median(runs.map((r) => r.walked.service.all));
  const walkH2 = median(runs.map((r) => r.walked.service.h2));
  const walkRequests = median(runs.map((r) => r.walked.service.requests));
  const walkView = median(runs.map((r) => r.walked.webview.all));
  const onceService = median(runs.map((r) => r.atOnce.service.all));
  const onceH2 = median(runs.map((r) => r.atOnce.service.h2));
  const onceAnswered = Math.min(...runs.map((r) => r.atOnce.answered));
  const drop = median(runs.map((r) => r.dropped.ms));
  const dropAnswered = runs.map((r) => r.dropped.answered).join(", ");
  const dropChanged = median(runs.map((r) => r.droppedChanged.ms));
  const dropChangedAnswered = runs.map((r) => r.droppedChanged.answered).join(", ");
  const dropHeard = median(runs.map((r) => r.droppedHeard.ms));
  const dropHeardAnswered = runs.map((r) => r.droppedHeard.answered).join(", ");
  console.log(`\n${label} (${programs.find(([l]) => l === label)[1]}):`);
  console.log(`  account GET, first of ten: ${fmt(first)} ms = ${fmt(first / rtt, 2)} round trips`);
  console.log(`  account GET, warm (median of the other nine): ${fmt(warm)} ms = ${fmt(warm / rtt, 2)} round trips, ${fmt(warm / floorMs, 2)}x the baseline`);
  console.log(`    on the bare loopback ${fmt(bare)} ms (the program's own part); the line's part ${fmt((warm - bare) / rtt, 2)} round trips`);
  console.log(`  new connections per request over ten GETs in a row: ${fmt(perRequest, 2)}`);
  console.log(`  sign-in press to codes drawn: ${fmt(signIn, 0)} ms, of which ${fmt(waited, 0)} ms waiting on the line`);
  console.log(`    (${fmt(waited / rtt, 1)} round trips, parallel waits counted once); ${conns} connections accepted by the relay`);
  console.log(`  connections the HTTP service used for the sign-in and the six pages: ${walkService} (${walkH2} over HTTP/2) for ${walkRequests} requests (target: at most 2 over HTTP/2); the webview's own: ${walkView}`);
  console.log(`  connections the HTTP service used for 10 calls at once: ${onceService} (${onceH2} over HTTP/2; target: 1); answered: ${onceAnswered} of 10`);
  console.log(`  three GETs after every open connection's packets are dropped: ${fmt(drop / 1000, 2)} s together = ${fmt(drop / rtt, 0)} round trips, ${fmt(drop / warm, 0)}x a warm GET; answered ${dropAnswered} of 3 (target: all, within 15 s)`);
  console.log(`    with a network change reported at the drop: ${fmt(dropChanged / 1000, 2)} s = ${fmt(dropChanged / rtt, 0)} round trips, ${fmt(dropChanged / warm, 0)}x a warm GET; answered ${dropChangedAnswered} of 3 (target: all, within 2 s)`);
  console.log(`    the same with the GETs sent 1 s after the report, once the program has heard it: ${fmt(dropHeard / 1000, 2)} s = ${fmt(dropHeard / rtt, 0)} round trips, ${fmt(dropHeard / warm, 0)}x a warm GET; answered ${dropHeardAnswered} of 3`);
  console.log(`  the stand-in's requests in that run (ms after the press, in round trips):`);
  for (const e of runs.at(-1).signIn.log) console.log(`    ${fmt(e.at, 0).padStart(6)} ms ${fmt(e.at / rtt, 1).padStart(5)}  ${e.line}`);
}
await relay.close();
await standin.close();
process.exit(0);
