// The update cycle in the real program: the stand-in offers a newer version
// signed with the test build's key, the banner shows it, a package signed
// with another key is refused and installs nothing, a program file that the
// user cannot replace is offered nothing and refused before anything is
// downloaded, and the good
// one downloads with progress, replaces the program's file and restarts into it.
//
// The program runs from a copy in a folder of its own (the update replaces
// that file); the signing key is the one the test build compiled in, made in
// its build folder ($PELMORA_UPDATER_TEST_KEY overrides).
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { launch, programPath, waitFor } from "./harness.mjs";
import { standin, standinCounters, standinDir, useStandin } from "./helpers/standin.mjs";
import { clickButton as click, reloadPage } from "./helpers/page.mjs";
import { makeKeyPair, readKeyPair, signPackage } from "../../tools/standin/update-signing.mjs";

const PORT = 47615;
const ORIGIN = `https://127.0.0.1:${PORT}`;
const keyDir = process.env.PELMORA_UPDATER_TEST_KEY || join(dirname(programPath()), "updater-test-key");
const arch = { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;
const texts = {
  title: "Pelmora 1.2.0 is available",
  text: "Install it in one click: the app restarts by itself.",
  failed: "The update could not be installed. Try again later.",
  installing: "Installing…",
};

const updateChecks = async () => (await standinCounters()).updateChecks;

/** Puts the package where the stand-in serves it and offers it as 1.2.0. */
async function offer(name, bytes, signature) {
  mkdirSync(join(standinDir, "updates"), { recursive: true });
  writeFileSync(join(standinDir, "updates", name), bytes);
  await standin("POST", "/__test/update", {
    body: {
      status: 200,
      body: {
        version: "1.2.0",
        notes: "Test release",
        pub_date: "2026-12-15T09:00:00Z",
        platforms: { [`linux-${arch}`]: { url: `${ORIGIN}/downloads/${name}`, signature } },
      },
    },
  });
}

/** The process whose executable is (or was, before the update) `path`. */
function processOf(path) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe === path || exe === path + " (deleted)") return Number(entry);
    } catch {
      /* gone, or not ours to read */
    }
  }
  return null;
}

const banner = (app) =>
  app.exec(() => {
    const b = document.querySelector(".app-update");
    if (!b) return null;
    return {
      title: b.querySelector("strong")?.textContent ?? null,
      line: b.querySelector(".app-update-text span")?.textContent ?? null,
      buttons: [...b.querySelectorAll(".app-update-actions button")].map((x) => x.textContent),
    };
  });

async function reloadInEnglish(app) {
  await reloadPage(app, { storage: { "pel-lang": "en" } });
  await waitFor(() => app.exec(() => document.documentElement.lang === "en"), {
    message: "page reloaded in English",
  });
}

test("the update cycle", { skip: !existsSync(join(keyDir, "secret.pem")) && `no test signing key in ${keyDir}` }, async (t) => {
  await useStandin(t);
  t.after(() => standin("POST", "/__test/update", { body: {} }).catch(() => undefined));

  const key = readKeyPair(keyDir);
  const appDir = mkdtempSync(join(tmpdir(), "pelmora-e2e-update-"));
  const binary = join(appDir, "pelmora");
  copyFileSync(programPath(), binary);
  chmodSync(binary, 0o755);
  const original = readFileSync(binary);
  // Still the same program (an executable ignores what follows its sections), told apart by its tail.
  const release = Buffer.concat([original, Buffer.from("\nPELMORA-TEST-UPDATE 1.2.0\n")]);

  const app = await launch({ binary });
  let pid = null;
  t.after(async () => {
    await app.end();
    const left = processOf(binary);
    if (left !== null) process.kill(left, "SIGTERM");
  });
  await app.switchTo("main");
  pid = await waitFor(() => processOf(binary), { message: "the program's process" });

  await t.test("a package signed with another key is refused and nothing is installed", async () => {
    await offer("pelmora-1.2.0", release, signPackage(makeKeyPair(), release, { fileName: "pelmora", version: "1.2.0" }));
    await reloadInEnglish(app);
    const shown = await waitFor(async () => {
      const b = await banner(app);
      return b?.title === texts.title ? b : null;
    }, { timeout: 20000, message: "update banner" });
    assert.equal(shown.line, texts.text);
    assert.deepEqual(shown.buttons, ["Later", "Update"]);
    assert.ok((await updateChecks()) >= 1);
    // The banner's own look is in force, over everything in the bottom right corner.
    const look = await app.exec(() => {
      const b = getComputedStyle(document.querySelector(".app-update"));
      const go = getComputedStyle(document.querySelector(".app-update-go"));
      return {
        position: b.position,
        z: b.zIndex,
        radius: b.borderTopLeftRadius,
        max: b.maxWidth,
        // the computed offsets: the box itself may still be sliding in
        right: b.right,
        bottom: b.bottom,
        goColor: go.color,
      };
    });
    assert.deepEqual(look, { position: "fixed", z: "3000", radius: "16px", max: "440px", right: "20px", bottom: "20px", goColor: "rgb(255, 255, 255)" });

    await click(app, "Update");
    const failed = await waitFor(async () => {
      const b = await banner(app);
      return b?.line === texts.failed ? b : null;
    }, { timeout: 20000, message: "failed text" });
    assert.deepEqual(failed.buttons, ["Later", "Update"]);
    assert.ok(readFileSync(binary).equals(original), "the program's file is untouched");
    assert.equal(processOf(binary), pid, "the program keeps running");
  });

  await t.test("a program file the user cannot replace, as a package installs it, is offered nothing and refused before any download", async () => {
    const appMode = 0o755;
    await offer("pelmora-1.2.0", release, signPackage(key, release, { fileName: "pelmora", version: "1.2.0" }));
    // Offered while the file can still be replaced.
    const earlier = await app.invoke("plugin:updater|check", {});
    assert.equal(earlier.value?.version, "1.2.0", JSON.stringify(earlier));
    chmodSync(binary, 0o555);
    chmodSync(appDir, 0o555);
    try {
      const reason = `This program cannot update itself: ${binary} cannot be replaced by this user. It is updated by the system's package manager.`;
      const said = () => app.stderr().split(`[updater] no update is offered: ${reason}\n`).length - 1;
      const saidBefore = said();
      const checksBefore = await updateChecks();
      await reloadInEnglish(app);
      // The banner's check answers nothing, says why, and does not ask the service.
      await waitFor(() => said() > saidBefore, { timeout: 20000, message: "the reason on standard error" });
      assert.equal(await banner(app), null, "no banner");
      assert.deepEqual(await app.invoke("plugin:updater|check", {}), { ok: true, value: null });
      assert.equal(await updateChecks(), checksBefore, "the update endpoint was not asked");
      // What an earlier check offered is refused before any download.
      const refused = await app.invoke("plugin:updater|download_and_install", { rid: earlier.value.rid });
      assert.deepEqual(refused, { ok: false, value: reason });
      assert.ok(readFileSync(binary).equals(original), "the program's file is untouched");
      assert.deepEqual(readdirSync(appDir), ["pelmora"], "nothing was written beside it");
      assert.equal(processOf(binary), pid, "the program keeps running");
    } finally {
      chmodSync(appDir, appMode);
      chmodSync(binary, appMode);
    }
  });

  await t.test("a good package downloads with progress, replaces the program and restarts into it", async () => {
    await offer("pelmora-1.2.0", release, signPackage(key, release, { fileName: "pelmora", version: "1.2.0" }));
    await reloadInEnglish(app);
    await waitFor(async () => (await banner(app))?.title === texts.title, { timeout: 20000, message: "update banner" });
    // Every line the banner shows goes to standard error, which outlives the restart.
    await app.exec(() => {
      const span = () => document.querySelector(".app-update-text span");
      new MutationObserver(() => {
        const text = span()?.textContent;
        if (text) void window.__HOST__.invoke("log_js", { message: "banner: " + text });
      }).observe(document.querySelector(".app-update"), { subtree: true, childList: true, characterData: true });
    });
    const checksBefore = await updateChecks();
    // The page of the new program offers nothing, and is seen to ask.
    await click(app, "Update");

    await waitFor(() => readFileSync(binary).equals(release), { timeout: 30000, message: "the new program in place" });
    await standin("POST", "/__test/update", { body: {} });
    // The same process now runs the file at the program's path, no longer the replaced one.
    await waitFor(() => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === binary;
      } catch {
        return false;
      }
    }, { timeout: 20000, message: "restart into the new program" });
    await waitFor(async () => (await updateChecks()) > checksBefore, { timeout: 30000, message: "the restarted program's check" });

    const log = app.stderr();
    const percents = [...log.matchAll(/\[interface\] banner: Downloading… (\d+)%/g)].map((m) => Number(m[1]));
    assert.ok(percents.length > 0, "download progress was shown:\n" + log);
    assert.ok(percents.every((p, i) => p >= 0 && p <= 100 && (i === 0 || p >= percents[i - 1])), String(percents));
    assert.equal(percents.at(-1), 100);
    assert.match(log, new RegExp(`\\[interface\\] banner: ${texts.installing}`));
    assert.doesNotMatch(log, /banner: The update could not be installed/);
    assert.equal(app.exitCode(), null, "the program did not end");
  });
});
