// A session bus on which the Secret Service comes up by activation with no
// usable collection and nothing to show an unlock prompt (gnome-keyring then
// cancels its own prompt and keeps the call waiting): a write of the session
// fails once the store's bound has passed (shortened here through the test
// build's PELMORA_KEYRING_TIMEOUT_MS), and a sign-in ends on its failure
// screen instead of waiting for ever.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { standin, standinState, useStandin } from "./helpers/standin.mjs";
import { makeHome, start } from "./helpers/session.mjs";
import { clickButton, reloadPage, waitForState } from "./helpers/page.mjs";

const boundMs = 3000;
const timedOut = `Platform secure storage failure: the credential store did not answer within ${boundMs / 1000} s`;
const failedText = "Signing in did not complete. Try again.";

/**
 * A session bus of its own, in a home where no keyring was ever made or
 * unlocked; resolves with its address and a function that ends it.
 */
async function bareSessionBus() {
  const home = mkdtempSync(join(tmpdir(), "pelmora-bare-bus-"));
  const run = join(home, "run");
  mkdirSync(run, { mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: join(home, "share"), XDG_CONFIG_HOME: join(home, "config") };
  delete env.GNOME_KEYRING_CONTROL;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const stop = () => bus.kill();
  return new Promise((resolve, reject) => {
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve({ address: out.trim(), stop });
    });
    bus.on("exit", (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
}

/** Resolves with the call's answer, or with "no answer" after `ms`. */
function within(ms, promise) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r("no answer"), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test("a credential store that cannot prompt does not hang the session write or the sign-in", async (t) => {
  await useStandin(t);
  const bus = await bareSessionBus();
  let app;
  t.after(async () => {
    await app?.end();
    bus.stop();
  });
  app = await start(makeHome("bare-keyring"), { DBUS_SESSION_BUS_ADDRESS: bus.address, PELMORA_KEYRING_TIMEOUT_MS: String(boundMs) });
  await app.switchTo("main");

  await t.test("session_set answers the store's failure once the bound has passed", async () => {
    const began = Date.now();
    const answer = await within(boundMs + 15000, app.invoke("session_set", { value: '{"access":"a","refresh":"r","exp":1}' }));
    assert.deepEqual(answer, { ok: false, value: timedOut });
    assert.ok(Date.now() - began >= boundMs - 100, "not before the bound");
  });

  await t.test("a sign-in ends on the failure screen, and the session it could not keep is revoked", async () => {
    await reloadPage(app, { storage: { "pel-lang": "en" } });
    // not "error": the driver client takes a returned object with that key for a failure
    const read = () =>
      app.exec(() => ({
        errorText: document.querySelector(".app-error")?.textContent ?? null,
        signIn: !!document.querySelector(".app-auth .app-btn"),
      }));
    await waitForState(read, "sign-in screen", (s) => s.signIn, { timeout: 20000 });
    await standin("POST", "/__test/reset");
    await clickButton(app, "Sign in");
    const s = await waitForState(read, "the failed text", (x) => x.errorText === failedText, { timeout: boundMs + 20000 });
    assert.equal(s.signIn, true, "the sign-in button is back");
    const service = await standinState();
    assert.equal(service.counters.tokenRequests.authorization_code, 1);
    assert.equal(service.activeSessions, 0, "no session left open at the service");
  });
});
