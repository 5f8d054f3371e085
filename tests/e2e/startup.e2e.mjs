// Start-up of the real program: splash language, the main page under its
// policy, and the exit code when the last window closes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createServer } from "node:https";
import { promisify } from "node:util";
import { geometry, mainWindowId, switchToMainAfterHandOver, xdotool } from "./helpers/desktop.mjs";
import { standin, standinDir, useStandin } from "./helpers/standin.mjs";
import { launch, programPath, repoRoot, waitFor } from "./harness.mjs";
import { startUnattended, watchSplashCard } from "./helpers/desktop.mjs";

const run = promisify(execFile);

/** Closes every window through the driver and waits for the program's exit code. */
async function closeAll(app) {
  for (const handle of await app.browser.getWindowHandles()) {
    try {
      await app.browser.switchToWindow(handle);
      await app.closeWindow();
    } catch {
      /* already gone, or the program ended with the last one */
    }
  }
  return app.waitForExit({ timeout: 15000 });
}

test("the splash card speaks the stored language", async (t) => {
  const dataHome = mkdtempSync(join(tmpdir(), "pelmora-e2e-lang-"));
  const expected = { fr: "Vos QR codes dynamiques", en: "Your dynamic QR codes" };
  for (const lang of ["fr", "en"]) {
    await t.test(lang, async () => {
      // Store the choice through the main page, then end the program cleanly.
      const first = await launch({ dataHome });
      try {
        await first.switchTo("main");
        await first.exec((l) => localStorage.setItem("pel-lang", l), lang);
        assert.equal(await first.exec(() => localStorage.getItem("pel-lang")), lang);
        assert.equal(await closeAll(first), 0);
      } finally {
        await first.end();
      }

      const second = await launch({ dataHome, holdSplash: true });
      try {
        await second.switchTo("splash");
        const seen = await waitFor(
          () =>
            second.exec(() => {
              const tag = document.querySelector(".card .tag");
              return tag && tag.textContent.trim() ? { text: tag.textContent, lang: document.documentElement.lang } : null;
            }),
          { message: "splash tagline" },
        );
        assert.deepEqual(seen, { text: expected[lang], lang });
      } finally {
        await second.end();
      }
    });
  }
});

// With the desktop's text scaled (GNOME's Large Text is 1.25), the splash's
// fixed window still holds its whole card: the mark, the texts and the bar.
test("the splash card stays whole at any text scale", async (t) => {
  for (const scale of ["1", "1.25", "1.5"]) {
    await t.test(scale, async () => {
      const app = await launch({ holdSplash: true, env: { GDK_DPI_SCALE: scale } });
      try {
        await app.switchTo("splash");
        const seen = await waitFor(
          () =>
            app.exec(() => {
              const box = (el) => {
                const r = el.getBoundingClientRect();
                return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
              };
              const card = document.querySelector(".card");
              if (!card || document.getAnimations().some((a) => a.playState === "running" && a.effect.getTiming().iterations !== Infinity))
                return null;
              const parts = Object.fromEntries([".mark", ".name", ".tag", ".bar"].map((s) => [s, box(document.querySelector(s))]));
              return { viewport: [innerWidth, innerHeight], card: box(card), parts };
            }),
          { message: "the splash's entrance ended" },
        );
        assert.deepEqual(seen.viewport, [440, 480], "the page's viewport in CSS px");
        assert.deepEqual(seen.card, { left: 40, top: 36, right: 400, bottom: 416 }, "the card's place");
        for (const [part, b] of Object.entries(seen.parts))
          assert.ok(b.left >= seen.card.left && b.right <= seen.card.right && b.top >= seen.card.top && b.bottom <= seen.card.bottom,
            `${part} inside the card: ${JSON.stringify(b)} in ${JSON.stringify(seen.card)}`);
      } finally {
        await app.end();
      }
    });
  }
});

test("the splash's window commands cannot reach the main window", async (t) => {
  const app = await launch({ holdSplash: true });
  t.after(() => app.end());
  await app.switchTo("splash");
  const refused = { ok: false, value: "window commands act only on the calling window" };
  assert.deepEqual(await app.invoke("plugin:window|start_dragging", { label: "main" }), refused);
  assert.deepEqual(await app.invoke("plugin:window|start_dragging", { label: "splash" }), { ok: true, value: null });
});

test("the main page comes from the embedded assets with its policy in force", async (t) => {
  const app = await launch();
  t.after(() => app.end());
  await app.switchTo("main");
  assert.equal(await app.browser.getUrl(), "app://localhost/index.html");
  await waitFor(() => app.exec(() => document.getElementById("root")?.childElementCount > 0), {
    timeout: 15000,
    message: "the interface renders into #root",
  });
  const scripts = await app.exec(() => [...document.scripts].map((s) => new URL(s.src).pathname));
  assert.ok(scripts.some((p) => /^\/assets\/.+\.js$/.test(p)), `module script from /assets/: ${scripts}`);

  const ran = await app.exec(() => {
    window.__inlineRan = false;
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.body.appendChild(s);
    return new Promise((r) => setTimeout(() => r(window.__inlineRan), 300));
  });
  assert.equal(ran, false, "an inline script must be refused by the page policy");
});

test("closing the last window ends the program with code 0", async (t) => {
  const app = await launch();
  t.after(() => app.end());
  await app.switchTo("main");
  // The hand-over shows "main" and closes "splash" within the watchdog's 10 s.
  await waitFor(async () => (await app.browser.getWindowHandles()).length === 1, {
    timeout: 15000,
    message: "splash handed over",
  });
  assert.equal(app.exitCode(), null);
  assert.equal(await closeAll(app), 0);
});

/** The non-grabbing screen reader built next to the program ($PELMORA_SCREEN_PROBE overrides). */
function probePath() {
  return process.env.PELMORA_SCREEN_PROBE || join(dirname(programPath()), "screen_probe");
}

test("the splash card is on screen before the hand-over closes it", async (t) => {
  assert.ok(existsSync(probePath()), `screen reader not built: ${probePath()}`);
  const home = mkdtempSync(join(tmpdir(), "pelmora-e2e-paint-"));
  const child = startUnattended(t, programPath(), home, { PELMORA_STDERR_FILE: join(home, "stderr.log"), PELMORA_STARTUP_MARKS: "1" });
  const { mapped, best, seenAt } = await watchSplashCard(child, probePath());
  if (process.env.PELMORA_E2E_VERBOSE) console.log(readFileSync(join(home, "stderr.log"), "utf8"));
  assert.ok(mapped, "the splash window was mapped");
  assert.ok(seenAt !== null, `the splash card never showed while the splash was up (best share of card pixels ${best.toFixed(3)})`);
});

// Closing the window while other threads still work (a download that never
// ends, the sign-in listener that waits for its callback) ends the program
// with the loop's code, and nothing is torn down under those threads.
test("the program ends cleanly with code 0 while other threads still run", async (t) => {
  await useStandin(t);
  let sent = 0;
  const slow = createServer(
    { key: readFileSync(join(standinDir, "key.pem")), cert: readFileSync(join(standinDir, "cert.pem")) },
    (req, res) => {
      // Steady and quick, so the download thread is busy when the window closes.
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": 100 * 1024 * 1024 });
      const piece = Buffer.alloc(16384, 0x55);
      const tick = setInterval(() => {
        if (sent < 90 * 1024 * 1024) {
          sent += piece.length;
          res.write(piece);
        }
      }, 1);
      res.on("close", () => clearInterval(tick));
    },
  );
  await new Promise((r) => slow.listen(0, "127.0.0.1", r));
  t.after(() => {
    slow.closeAllConnections();
    return new Promise((r) => slow.close(r));
  });
  const arch = { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;
  await standin("POST", "/__test/update", {
    body: {
      status: 200,
      body: { version: "9.0.0", platforms: { [`linux-${arch}`]: { url: `https://127.0.0.1:${slow.address().port}/slow`, signature: "c2ln" } } },
    },
  });

  const running = {
    "an update download": async (app) => {
      const check = await app.invoke("plugin:updater|check", {});
      assert.equal(check.ok, true, JSON.stringify(check));
      const before = sent;
      await app.exec((rid) => {
        window.__HOST__.invoke("plugin:updater|download", { rid }).catch(() => undefined);
      }, check.value.rid);
      await waitFor(() => sent > before + 64 * 1024, { message: "the package is on its way" });
    },
    "a sign-in listener": async (app) => {
      const port = await app.invoke("oauth_listen", { done: null });
      assert.equal(port.ok, true, JSON.stringify(port));
    },
  };
  for (const [what, start] of Object.entries(running)) {
    await t.test(what, async () => {
      const app = await launch({ dataHome: mkdtempSync(join(tmpdir(), "pelmora-e2e-exit-")) });
      try {
        await switchToMainAfterHandOver(app);
        await start(app);
        assert.equal(await closeAll(app), 0);
        assert.doesNotMatch(app.stderr(), /fatal|Segmentation|Aborted|AddressSanitizer|terminate called/i);
      } finally {
        await app.end();
      }
    });
  }
});

/** The pids of the program's web processes (its children that WebKit started for pages). */
function webProcesses(pid) {
  // WebKit starts them from threads of its own: every thread's children (a
  // thread may end between the listing and the reading)
  const childrenOf = (task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/);
    } catch {
      return [];
    }
  };
  const children = readdirSync(`/proc/${pid}/task`).flatMap(childrenOf).filter(Boolean);
  return children.filter((c) => {
    try {
      return readFileSync(`/proc/${c}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

/** What a screen reader reads of the shown web document, with each object's box on the screen. */
async function accessibleDocument() {
  const env = { ...process.env };
  delete env.NO_AT_BRIDGE;
  const { stdout } = await run("/usr/bin/python3", [join(repoRoot, "tests/e2e/helpers/atspi-tree.py"), "--extents"], {
    env,
    timeout: 60000,
    maxBuffer: 64 << 20,
  });
  return JSON.parse(stdout).documents[0] ?? null;
}

function* walk(node) {
  if (!node) return;
  yield node;
  for (const child of node.children ?? []) yield* walk(child);
}

/** The red, green and blue of one pixel of the screen. */
async function pixel(x, y) {
  const { stdout } = await run(probePath(), ["--pixel", String(x), String(y)]);
  return stdout.trim().split(/\s+/).map(Number);
}

// A bound only against what never comes: each step starts a page process,
// which a machine busy with builds beside the test makes slow.
const patience = 60000;

const stoppedTexts = {
  fr: { title: "Pelmora s'est arrêté de façon inattendue.", again: "Recharger", signIn: "Se connecter" },
  en: { title: "Pelmora stopped unexpectedly.", again: "Load again", signIn: "Sign in" },
};

// A crash inside the engine's page process would leave the window blank: the
// page is loaded again, but not for ever when it keeps crashing at once; then
// the window says that it stopped, in the interface's language, with a button
// that loads it again. Read as a screen reader reads it (the driver's session
// ends with the first crash) and pressed with the pointer. Its button counts
// afresh; a crash of the stopped page itself loads nothing more.
test("a page whose process crashes is loaded again a few times in a row, then the window says it stopped", async (t) => {
  // its background: the interface's light or dark one
  const looks = { fr: { theme: "dark", background: [18, 20, 25] }, en: { theme: "light", background: [246, 247, 249] } };
  for (const lang of ["fr", "en"]) {
    await t.test(`${lang}, ${looks[lang].theme}`, async (t) => {
      const home = mkdtempSync(join(tmpdir(), "pelmora-e2e-crash-"));
      const first = await launch({ dataHome: home });
      try {
        await first.switchTo("main");
        await first.exec((l, theme) => (localStorage.setItem("pel-lang", l), localStorage.setItem("pel-theme", theme)), lang, looks[lang].theme);
        assert.equal(await closeAll(first), 0);
      } finally {
        await first.end();
      }

      const log = join(home, "stderr.log");
      const child = startUnattended(t, programPath(), home, { PELMORA_STDERR_FILE: log, PELMORA_STARTUP_MARKS: "1", NO_AT_BRIDGE: undefined });
      const read = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
      const count = (re) => (read().match(re) ?? []).length;
      const withLog = (e) => {
        throw new Error(`${e.message}; the log:\n${read()}`);
      };
      const loadedAgain = /\[startup\] main loaded/g;
      const reloaded = /\[webview\] main: the page's process crashed; loading the page again/g;
      const showingStopped = /\[webview\] main: the page's process crashed again, 4 times within 30 s each; showing the stopped page/g;
      const crash = () => {
        const before = new Set(webProcesses(child.pid));
        for (const pid of before) process.kill(Number(pid), "SIGABRT");
        return before;
      };
      await waitFor(() => count(loadedAgain) === 1 && webProcesses(child.pid).length > 0, { timeout: patience, message: "main loaded" });
      // the splash's page gone with the hand-over, so that only main's is there to crash
      await waitFor(() => webProcesses(child.pid).length === 1, { timeout: patience, message: "splash gone" }).catch(() => {});

      for (let n = 1; n <= 3; n++) {
        const before = crash();
        await waitFor(() => count(loadedAgain) === n + 1, { timeout: patience, message: `main loaded again after crash ${n}` }).catch(withLog);
        assert.equal(count(reloaded), n);
        assert.ok(webProcesses(child.pid).some((p) => !before.has(p)), "a new page process");
      }
      crash();
      await waitFor(() => count(showingStopped) === 1, {
        timeout: patience,
        message: "the stopped page after four crashes in a row",
      }).catch(withLog);
      await waitFor(() => count(loadedAgain) === 5, { timeout: patience, message: "the stopped page loaded" }).catch(withLog);
      assert.equal(count(reloaded), 3);

      const main = await mainWindowId();
      const texts = stoppedTexts[lang];
      let button;
      for (const [width, height] of [
        [1280, 860],
        [980, 640],
      ]) {
        await xdotool("windowsize", main, width, height);
        await waitFor(async () => (await geometry(main)).width === width, { message: "window size" });
        const box = await geometry(main);
        const seen = await waitFor(
          async () => {
            const objects = [...walk(await accessibleDocument())];
            const heading = objects.find((o) => o.role === "heading");
            const again = objects.find((o) => o.role === "push button");
            return heading && again && again.extents[2] > 0 && { heading, again };
          },
          { timeout: patience, message: "the stopped page read" },
        );
        assert.deepEqual([seen.heading.name, seen.again.name], [texts.title, texts.again], `${width} × ${height}`);
        for (const o of [seen.heading, seen.again]) {
          const [x, y, w, h] = o.extents;
          assert.ok(w > 0 && h > 0 && x >= box.x && y >= box.y && x + w <= box.x + box.width && y + h <= box.y + box.height,
            `${o.name} inside the ${width} × ${height} window: ${o.extents} in ${JSON.stringify(box)}`);
        }
        assert.deepEqual(await pixel(box.x + 8, box.y + 8), looks[lang].background, "the page's background");
        button = seen.again.extents;
      }

      // the button loads the interface again, and the count starts afresh
      const [x, y, w, h] = button;
      await xdotool("mousemove", Math.round(x + w / 2), Math.round(y + h / 2));
      await xdotool("click", 1);
      await waitFor(() => count(loadedAgain) === 6, { timeout: patience, message: "the interface loaded again" }).catch(withLog);
      await waitFor(
        async () => [...walk(await accessibleDocument())].some((o) => o.role === "push button" && o.name === texts.signIn),
        { timeout: patience, message: "the interface's sign-in read" },
      );
      for (let n = 4; n <= 6; n++) {
        crash();
        await waitFor(() => count(reloaded) === n && count(loadedAgain) === n + 3, { timeout: patience, message: `loaded again after crash ${n}` }).catch(withLog);
      }
      crash();
      await waitFor(() => count(showingStopped) === 2 && count(loadedAgain) === 10, { timeout: patience, message: "the stopped page again" }).catch(withLog);

      // a process that dies whatever it shows: the stopped page's own end loads nothing more
      crash();
      await waitFor(() => /\[webview\] main: the stopped page's process crashed; loading nothing more/.test(read()), {
        timeout: patience,
        message: "nothing loaded after the stopped page's crash",
      }).catch(withLog);
      assert.deepEqual([count(reloaded), count(showingStopped), count(loadedAgain)], [6, 2, 10]);
      assert.equal(child.exitCode, null, "the program itself runs on");
    });
  }
});
