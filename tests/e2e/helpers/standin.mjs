// The stand-in web service for tests that need real HTTP: requests to it
// (trusting only its certificate), its /__test/ controls, and the one a test
// starts for itself or finds already listening (tools/run-with-standin).
import https from "node:https";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startStandin } from "../../../tools/standin/server.mjs";

export const serviceOrigin = process.env.PELMORA_SERVICE_ORIGIN || "https://127.0.0.1:47615";
/** Where the stand-in keeps its certificate and the update packages it serves. */
export const standinDir = process.env.PELMORA_STANDIN_DIR || "/tmp/pelmora-standin";
const caPath = process.env.PELMORA_STANDIN_CA || join(standinDir, "cert.pem");
const port = Number(new URL(serviceOrigin).port);

/**
 * A request to the stand-in: {status, body}, body parsed when the answer is
 * JSON, the text otherwise, null when empty. options: body (sent as JSON),
 * token (a bearer access token).
 */
export function standin(method, path, { body, token } = {}) {
  const ca = readFileSync(caPath);
  const data = body === undefined ? undefined : JSON.stringify(body);
  const headers = {};
  if (data) headers["Content-Type"] = "application/json";
  if (token) headers.Authorization = "Bearer " + token;
  return new Promise((resolve, reject) => {
    const req = https.request({ host: "127.0.0.1", port, method, path, ca, agent: false, headers }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        const json = (res.headers["content-type"] || "").includes("json");
        resolve({ status: res.statusCode, body: text === "" ? null : json ? JSON.parse(text) : text });
      });
    });
    req.on("error", reject);
    req.end(data);
  });
}

/**
 * Makes the next requests go wrong: {kind: "status" | "stall" | "slow" | "cut" |
 * "refuse", path?, method?, status?, body?, ms?, count?, skip?}; `skip` matching
 * requests pass first; "slow" gives the real answer `ms` after the request
 * (tools/standin/server.mjs).
 */
export const standinFault = (fault) => standin("POST", "/__test/fault", { body: fault });
/** Drops the faults still waiting and ends the requests held by a stall. */
export const clearStandinFaults = () => standin("POST", "/__test/clear-faults");

/**
 * The stand-in's own state: counters, active sessions, faults left, requests
 * held (`stalled`, `slowed`), and `transport`: the connections accepted since
 * the last reset by protocol, each connection used since (protocol, user agent,
 * requests, open), and the connections and responses open now.
 */
export const standinState = async () => (await standin("GET", "/__test/state")).body;
export const standinCounters = async () => (await standinState()).counters;

/**
 * Starts a stand-in for this test (closed after it) and resets its data.
 * Resolves with the running one, or null when one was up already: stopping
 * that one is not the test's to do.
 */
export async function useStandin(t) {
  let running;
  try {
    running = await startStandin({ port, dir: standinDir });
  } catch (e) {
    if (e.code !== "EADDRINUSE") throw e;
    running = null;
  }
  t.after(() => running?.close());
  await standin("POST", "/__test/reset");
  return running;
}

function reachable() {
  if (!existsSync(caPath)) return Promise.resolve(false);
  return new Promise((resolve) => {
    const req = https.get(`${serviceOrigin}/signup`, { ca: readFileSync(caPath), timeout: 2000 }, (res) => {
      res.resume();
      resolve(true);
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(false));
  });
}

/** Resolves with {close()}: closes only a stand-in started here. */
export async function ensureStandin() {
  if (await reachable()) return { close: async () => {} };
  const running = await startStandin({ port });
  return { close: () => running.close() };
}
