// A TCP relay for measuring and breaking the line between the program and the
// stand-in: it forwards bytes both ways after a fixed delay (the loopback has
// none of its own), counts the connections it accepts, and can stop passing
// anything at all, as a network that drops while its connections stay up.
//
//   node tools/relay/relay.mjs LISTEN_PORT TARGET_PORT [DELAY_MS]
//
// As a module: startRelay({port, target, delayMs}).

import net from "node:net";
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";
import { realpathSync } from "node:fs";

/**
 * One direction of a connection: bytes go out `delayMs` after they came in.
 * `onIn` sees every piece as it arrives, `onOut` as it is passed on.
 */
function delayedPipe(from, to, relay, onIn = () => {}, onOut = () => {}) {
  const queue = [];
  let timer = null;
  let ended = false;
  const flush = () => {
    timer = null;
    const now = Date.now();
    while (queue.length && queue[0].at <= now) {
      const item = queue.shift();
      if (item.end) to.end();
      else if (!to.destroyed) {
        to.write(item.data);
        onOut();
      }
    }
    if (queue.length) timer = setTimeout(flush, queue[0].at - now);
  };
  const push = (item) => {
    queue.push({ ...item, at: Date.now() + relay.delayMs });
    if (!timer) timer = setTimeout(flush, relay.delayMs);
  };
  from.on("data", (data) => {
    if (relay.stalled) return; // lost on the way, as on a dead line
    relay.bytes += data.length;
    onIn();
    push({ data });
  });
  from.on("end", () => {
    if (ended || relay.stalled) return;
    ended = true;
    push({ end: true });
  });
  return () => timer && clearTimeout(timer);
}

/**
 * Starts a relay on 127.0.0.1:port to 127.0.0.1:target. Resolves with
 * {port, delayMs, connections, bytes, waits, waitedMs(), stall(), resume(),
 * reset(), close()}; delayMs may be changed while it runs.
 */
export async function startRelay({ port = 0, target, delayMs = 0 } = {}) {
  const sockets = new Set();
  const relay = {
    delayMs,
    connections: 0,
    bytes: 0,
    stalled: false,
    /** Nothing passes any more, either way, on open or new connections. */
    stall() {
      relay.stalled = true;
    },
    resume() {
      relay.stalled = false;
    },
    reset() {
      relay.connections = 0;
      relay.bytes = 0;
      relay.waits = [];
    },
    // Each time a client sent something and waited for the first byte of the
    // answer: [since, until] in performance.now() time.
    waits: [],
    /** How long at least one connection was waiting between from and to (each wait counted once). */
    waitedMs(from, to) {
      let total = 0;
      let reach = from;
      for (const [a, b] of [...relay.waits].sort((x, y) => x[0] - y[0])) {
        const start = Math.max(a, reach);
        const end = Math.min(b, to);
        if (end > start) total += end - start;
        reach = Math.max(reach, Math.min(b, to));
      }
      return total;
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  const server = net.createServer((client) => {
    relay.connections += 1;
    const upstream = net.connect(target, "127.0.0.1");
    for (const s of [client, upstream]) {
      s.setNoDelay(true);
      sockets.add(s);
      s.on("close", () => sockets.delete(s));
      s.on("error", () => {
        client.destroy();
        upstream.destroy();
      });
    }
    let waitingSince = null;
    const asked = () => {
      if (waitingSince === null) waitingSince = performance.now();
    };
    const answered = () => {
      if (waitingSince === null) return;
      relay.waits.push([waitingSince, performance.now()]);
      waitingSince = null;
    };
    const stops = [delayedPipe(client, upstream, relay, asked), delayedPipe(upstream, client, relay, undefined, answered)];
    client.on("close", () => {
      if (!relay.stalled) setTimeout(() => upstream.destroy(), relay.delayMs);
      stops.forEach((stop) => stop());
    });
    upstream.on("close", () => {
      if (!relay.stalled) setTimeout(() => client.destroy(), relay.delayMs);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  relay.port = server.address().port;
  return relay;
}

if (process.argv[1] && import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href) {
  const [listen, target, delay = "0"] = process.argv.slice(2).map(Number);
  if (!listen || !target) {
    process.stderr.write("usage: relay.mjs LISTEN_PORT TARGET_PORT [DELAY_MS]\n");
    process.exit(2);
  }
  const relay = await startRelay({ port: listen, target, delayMs: delay });
  const stop = () => relay.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  process.stdout.write("ready\n");
}
