// The host itself in a real webview, through a small program of its own
// (host_demo: two windows, in-memory pages, a few commands).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { launch, sleep, waitFor } from "./harness.mjs";
import { startUnattended } from "./helpers/desktop.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const binary = process.env.PELMORA_HOST_DEMO;

test("host bridge, permissions, policy and events", { skip: !binary && "PELMORA_HOST_DEMO not set" }, async (t) => {
  const app = await launch({ binary });
  t.after(() => app.end());

  await t.test("both configured windows load from the app origin", async () => {
    const urls = (await app.windows()).map((w) => w.url).sort();
    assert.deepEqual(urls, ["app://localhost/index.html", "app://localhost/splash.html"]);
  });

  await app.switchTo("main");
  await waitFor(() => app.exec(() => document.body.dataset.echo), { message: "page script ran" });

  await t.test("command answers: value, error text, later answer, unknown name", async () => {
    const cases = [
      ["echo", { a: [1, "two", null] }, { ok: true, value: { a: [1, "two", null] } }],
      ["fail", {}, { ok: false, value: 'it failed "on purpose"' }],
      ["later", {}, { ok: true, value: "later" }],
      ["nope", {}, { ok: false, value: "Command nope not found" }],
      ["plugin:window|title", {}, { ok: true, value: "Demo" }],
      ["plugin:window|nope", {}, { ok: false, value: "Command plugin:window|nope not allowed by ACL" }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
  });

  await t.test("concurrent calls each get their own answer", async () => {
    const answers = await app.browser.executeAsync((done) => {
      Promise.all([0, 1, 2, 3, 4].map((i) => window.__HOST__.invoke(i % 2 ? "later" : "echo", { i }))).then(done);
    });
    assert.deepEqual(answers, [{ i: 0 }, "later", { i: 2 }, "later", { i: 4 }]);
  });

  await t.test("bytes payloads reach the program as bytes", async () => {
    const r = await app.browser.executeAsync((done) =>
      window.__HOST__.invoke("echo", new Uint8Array([0, 1, 255, 128])).then(done, (e) => done("rejected: " + e)),
    );
    assert.deepEqual(r, { bytes: [0, 1, 255, 128] });
  });

  await t.test("a throwing handler answers the call and the program lives on", async () => {
    assert.deepEqual(await app.invoke("throw", {}), { ok: false, value: "Command throw failed: boom" });
    assert.deepEqual(await app.invoke("echo", { still: "here" }), { ok: true, value: { still: "here" } });
  });

  await t.test("the page policy refuses an inline script", async () => {
    const ran = await app.exec(() => {
      window.__inlineRan = false;
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      return new Promise((r) => setTimeout(() => r(window.__inlineRan), 200));
    });
    assert.equal(ran, false);
  });

  await t.test("events reach page listeners with event, id and payload", async () => {
    await app.exec(() => {
      window.__got = [];
      const cb = window.__HOST__.transformCallback((m) => window.__got.push(m));
      return window.__HOST__
        .invoke("plugin:event|listen", { event: "demo-event", target: { kind: "Any" }, handler: cb })
        .then((id) => (window.__listenId = id));
    });
    assert.deepEqual(await app.invoke("ping_event", { n: 7 }), { ok: true, value: null });
    const got = await waitFor(() => app.exec(() => (window.__got.length ? window.__got : null)));
    const id = await app.exec(() => window.__listenId);
    assert.deepEqual(got, [{ event: "demo-event", id, payload: { n: 7 } }]);
    const bad = await app.invoke("plugin:event|emit", { event: "bad name!", payload: 1 });
    assert.equal(bad.ok, false);
  });

  await t.test("the splash page: its nonce style applies, host commands are refused", async () => {
    await app.switchTo("splash");
    const radius = await app.exec(() => getComputedStyle(document.getElementById("card")).borderTopLeftRadius);
    assert.equal(radius, "12px");
    assert.deepEqual(await app.invoke("plugin:window|title", {}), {
      ok: false,
      value: "Command plugin:window|title not allowed by ACL",
    });
    // The program's own commands answer both windows.
    assert.deepEqual(await app.invoke("echo", { s: 1 }), { ok: true, value: { s: 1 } });
  });

  await t.test("closing the last window ends the program with code 0", async () => {
    // The hand-over may close the calling splash before its answer arrives.
    await app.invoke("show_main", {}).catch(() => undefined);
    await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, { message: "splash closed" });
    await app.switchTo("main");
    await app.closeWindow().catch(() => undefined);
    assert.equal(await app.waitForExit({ timeout: 10000 }), 0);
  });
});

/** A bus of its own that stands for the system bus: resolves with its address and a function that ends it. */
function privateBus() {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolve, reject) => {
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve({ address: out.trim(), stop: () => bus.kill() });
    });
    bus.on("exit", (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
}

/** A peer on that bus (helpers/fake-logind.py): `send(line)` resolves once it is done; `name` is its unique name. */
async function busPeer(address, role) {
  const child = spawn("/usr/bin/python3", [join(here, "helpers/fake-logind.py"), role], {
    env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = [];
  const waiting = [];
  let buffer = "";
  child.stdout.on("data", (d) => {
    buffer += d;
    for (let cut; (cut = buffer.indexOf("\n")) >= 0; buffer = buffer.slice(cut + 1)) {
      const line = buffer.slice(0, cut);
      const next = waiting.shift();
      if (next) next(line);
      else lines.push(line);
    }
  });
  const line = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => waiting.push(r)));
  const name = await line();
  return {
    name,
    send: (text) => {
      child.stdin.write(text + "\n");
      return line();
    },
    stop: () => child.kill(),
  };
}

const run = promisify(execFile);

// The host tells every service when the system reports a network change (a
// route added in this test's own network) or logind says it woke from sleep;
// the demo's service says on standard error each time it hears it.
test("services hear a network change and a wake from sleep, from logind only", { skip: !binary && "PELMORA_HOST_DEMO not set" }, async (t) => {
  assert.ok(process.env.PELMORA_ISOLATED, "runs in a network of its own (tools/isolated)");
  const bus = await privateBus();
  t.after(() => bus.stop());
  const logind = await busPeer(bus.address, "own");
  const other = await busPeer(bus.address, "other");
  t.after(() => (logind.stop(), other.stop()));

  const home = mkdtempSync(join(tmpdir(), "host-demo-network-"));
  const log = join(home, "stderr.log");
  startUnattended(t, binary, home, { PELMORA_STDERR_FILE: log, DBUS_SYSTEM_BUS_ADDRESS: bus.address });
  const heard = () => ((existsSync(log) ? readFileSync(log, "utf8") : "").match(/\[demo\] network changed/g) ?? []).length;
  const quiet = async (ms = 1500) => {
    let n = heard();
    for (;;) {
      await sleep(ms);
      if (heard() === n) return n;
      n = heard();
    }
  };
  await waitFor(() => existsSync(log) && /\[demo\] network-ear ready/.test(readFileSync(log, "utf8")), { timeout: 20000, message: "the program up" });
  assert.ok((await quiet(3000)) <= 1, "at most one call while the program starts");

  // once the program listens on the bus, logind's wake is heard
  await waitFor(
    async () => {
      const before = heard();
      await logind.send("wake");
      return waitFor(() => heard() > before, { timeout: 1000 }).catch(() => false);
    },
    { timeout: 20000, interval: 0, message: "the wake heard" },
  );

  await t.test("a route added is heard", async () => {
    const base = await quiet();
    await run("ip", ["route", "add", "10.91.0.0/24", "dev", "lo"]);
    await waitFor(() => heard() > base, { timeout: 5000, message: "the route heard" });
    const added = await quiet();
    await run("ip", ["route", "del", "10.91.0.0/24", "dev", "lo"]);
    await waitFor(() => heard() > added, { timeout: 5000, message: "the route's removal heard" });
  });

  await t.test("logind's wake is heard once for a burst; its going to sleep is not, nor another peer's wake", async () => {
    let base = await quiet();
    await logind.send("wake 3");
    await waitFor(() => heard() > base, { timeout: 5000, message: "logind's wake heard" });
    assert.equal(await quiet(), base + 1, "three wakes at once, one call");
    base += 1;

    const { stdout } = await run("gdbus", ["call", "--address", bus.address, "--dest", "org.freedesktop.DBus",
      "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
    const others = [...stdout.matchAll(/':[0-9.]+'/g)].map((m) => m[0].slice(1, -1)).filter((n) => n !== logind.name && n !== other.name);
    assert.ok(others.length > 0, `the program on the bus: ${stdout}`);
    await other.send("wake");
    for (const name of others) await other.send(`wake-to ${name}`);
    await logind.send("sleep");
    assert.equal(await quiet(), base, "nothing heard");
  });
});
