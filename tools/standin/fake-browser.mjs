#!/usr/bin/env node
// A test's "system browser": given an address, follows it the way a browser
// would (redirects included) while it stays on this machine, trusting only the
// stand-in's certificate. A sign-in thus runs from the authorisation page to
// the loopback callback and on to the "connected" page.
//
//   node tools/standin/fake-browser.mjs URL
//
// Each opened address and hop is appended to $PELMORA_FAKE_BROWSER_LOG (default
// $HOME/fake-browser.log) as origin + path only: queries carry one-time codes.

import { appendFileSync, readFileSync, realpathSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const MAX_HOPS = 10;
const LOCAL_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);
const caPath = process.env.PELMORA_STANDIN_CA || "/tmp/pelmora-standin/cert.pem";
const logPath = process.env.PELMORA_FAKE_BROWSER_LOG || join(process.env.HOME || "/tmp", "fake-browser.log");

const shown = (u) => u.origin + u.pathname;
function log(line) {
  try {
    appendFileSync(logPath, line + "\n");
  } catch {
    // Logging is a help for tests, not a need.
  }
}

function get(url, ca) {
  const mod = url.protocol === "https:" ? https : http;
  return new Promise((resolve, reject) => {
    const req = mod.get(url, { ca, agent: false, timeout: 15_000, headers: { "User-Agent": "pelmora-fake-browser" } }, (res) => {
      res.resume();
      res.on("end", () => resolve({ status: res.statusCode, location: res.headers.location }));
    });
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
  });
}

export async function browse(address, { ca = readFileSync(caPath) } = {}) {
  let url = new URL(address);
  const hops = [];
  log("open " + shown(url));
  for (let i = 0; i < MAX_HOPS; i++) {
    if (!LOCAL_HOSTS.has(url.hostname) || (url.protocol !== "https:" && url.protocol !== "http:")) {
      log("not followed " + shown(url));
      hops.push({ url: url.href, status: null });
      return hops;
    }
    const { status, location } = await get(url, ca);
    hops.push({ url: url.href, status });
    log(status + " " + shown(url));
    if (status < 300 || status >= 400 || !location) return hops;
    url = new URL(location, url);
  }
  throw new Error("too many redirects");
}

if (process.argv[1] && import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href) {
  const address = process.argv[2];
  if (!address) {
    process.stderr.write("usage: fake-browser.mjs URL\n");
    process.exit(2);
  }
  browse(address).then(
    () => process.exit(0),
    (error) => {
      log("failed " + error.message);
      process.stderr.write("fake-browser: " + error.message + "\n");
      process.exit(1);
    },
  );
}
