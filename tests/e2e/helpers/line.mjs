// The line between the program and the service, as tests and benchmarks break
// it inside their own network (tools/isolated, where they are root): the
// program's GETs made from the page through the host's HTTP service, the
// connections open to a port, their packets dropped while new connections pass,
// and a network change the system reports (a route added).
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);
const table = "e2e_line";

/**
 * GETs of `url` from the current page through the host's HTTP service, one
 * after the other (or all at once with `together`): for each, {status, ms} or
 * {error, ms}. The page waits at most `guardMs` for each (a hang guard, not a
 * bound the test asserts).
 */
export async function pageGets(app, url, token, n, { together = false, guardMs = 150000 } = {}) {
  await app.browser.setTimeout({ script: guardMs * (together ? 1 : n) + 10000 });
  return app.browser.executeAsync(
    (url, token, n, together, guardMs, done) => {
      const invoke = window.__HOST__.invoke;
      const one = async () => {
        const t0 = performance.now();
        let rid = null;
        const guard = new Promise((_, reject) => setTimeout(() => reject(new Error(`no answer in ${guardMs} ms`)), guardMs));
        try {
          const work = (async () => {
            rid = await invoke("plugin:http|fetch", { method: "GET", url, headers: [["Authorization", "Bearer " + token]] });
            const sent = await invoke("plugin:http|fetch_send", { rid });
            for (;;) if ((await invoke("plugin:http|fetch_read_body", { rid: sent.rid })).done) break;
            return sent.status;
          })();
          return { status: await Promise.race([work, guard]), ms: performance.now() - t0 };
        } catch (e) {
          if (rid !== null) invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
          return { error: String(e), ms: performance.now() - t0 };
        }
      };
      (async () => {
        if (together) return Promise.all(Array.from({ length: n }, one));
        const out = [];
        for (let i = 0; i < n; i++) out.push(await one());
        return out;
      })().then(done, (e) => done([{ error: String(e) }]));
    },
    url,
    token,
    n,
    together,
    guardMs,
  );
}

/** The local ports of the connections established to `port` in this network (the clients' ends). */
export async function openConnections(port) {
  const { stdout } = await run("ss", ["-tnH", "state", "established", `( dport = :${port} )`]);
  return stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => Number(line.trim().split(/\s+/).at(-2).split(":").at(-1)));
}

let tableMade = false;

/**
 * From now on every packet of these connections to `port` is lost, both ways,
 * as on a line that died with them (one rule per local port, on arrival: the
 * senders hear nothing, no error); connections made later pass.
 */
export async function dropConnections(localPorts, port) {
  if (!tableMade) {
    await run("nft", ["add", "table", "inet", table]);
    await run("nft", ["add", "chain", "inet", table, "in", "{ type filter hook input priority 0; policy accept; }"]);
    tableMade = true;
  }
  for (const local of localPorts) {
    await run("nft", ["add", "rule", "inet", table, "in", "tcp", "sport", ".", "tcp", "dport", `{ ${local} . ${port}, ${port} . ${local} }`, "drop"]);
  }
}

/** Removes every rule dropConnections made. */
export async function restoreLine() {
  if (!tableMade) return;
  await run("nft", ["delete", "table", "inet", table]);
  tableMade = false;
}

let routes = 0;

/**
 * Adds a route to an address range nothing here uses (no packet is sent to
 * it): the system reports a network change, as when a VPN or Wi-Fi comes up.
 */
export async function changeNetwork() {
  routes += 1;
  await run("ip", ["route", "add", `198.18.${routes}.0/24`, "dev", "lo"]);
}
