// End-to-end harness: starts the program under WebKitWebDriver and gives
// tests a small API over its windows, its standard error and its exit code.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { remote } from "webdriverio";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");

/** The program under test: $PELMORA_BINARY or build/test/pelmora. */
export function programPath() {
  return process.env.PELMORA_BINARY || join(repoRoot, "build/test/pelmora");
}

/** Which page each window label shows (matched against the window's URL path). */
export const defaultPages = { main: "/index.html", splash: "/splash.html" };

/** Resolves after ms milliseconds. */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.unref();
    s.on("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

async function waitForDriver(port, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      /* not up yet */
    }
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start");
}

/**
 * Polls fn until it returns a truthy value; returns it. The bound is only
 * against a state that never comes: long enough for a loaded machine.
 */
export async function waitFor(fn, { timeout = 30000, interval = 100, message = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${message}` + (last instanceof Error ? `: ${last.message}` : ""));
}

export class AppSession {
  constructor({ browser, driver, stderrFile, exitFile, dataHome, pages, splashHold }) {
    Object.assign(this, { browser, driver, stderrFile, exitFile, dataHome, pages, splashHold });
  }

  /** Lets the splash of a launch with holdSplash go: the hand-over runs as it would have. */
  releaseSplash() {
    if (this.splashHold) rmSync(this.splashHold, { force: true });
  }

  /** Window handles with their URLs. */
  async windows() {
    const out = [];
    for (const handle of await this.browser.getWindowHandles()) {
      try {
        await this.browser.switchToWindow(handle);
        out.push({ handle, url: await this.browser.getUrl() });
      } catch {
        /* closed meanwhile */
      }
    }
    return out;
  }

  /** Switches to the window of a label ("main", "splash") or whose URL passes a predicate. */
  async switchTo(labelOrPredicate, { timeout = 10000 } = {}) {
    const match =
      typeof labelOrPredicate === "function"
        ? labelOrPredicate
        : (url) => new URL(url).pathname === (this.pages[labelOrPredicate] ?? labelOrPredicate);
    const found = await waitFor(async () => (await this.windows()).find((w) => match(w.url)), {
      timeout,
      message: `window ${labelOrPredicate}`,
    });
    await this.browser.switchToWindow(found.handle);
    return found.handle;
  }

  /**
   * Closes the current window through the driver; answers the handles left.
   * Not through webdriverio's command: after that one the library switches
   * to another window by itself and leaves the switch's failure unhandled
   * when that window is closing too (the splash at its hand-over), which
   * fails whichever test runs then.
   */
  async closeWindow() {
    const { hostname, port } = this.browser.options;
    const r = await fetch(`http://${hostname}:${port}/session/${this.browser.sessionId}/window`, { method: "DELETE" });
    const body = await r.json().catch(() => ({}));
    if (!r.ok) throw new Error(`closing the window: ${body?.value?.message ?? r.status}`);
    return body.value;
  }

  /** Runs fn(...args) in the current page. */
  exec(fn, ...args) {
    return this.browser.execute(fn, ...args).catch((e) => this.#ended(e));
  }

  // Once the program is gone the driver only says "invalid session id": the
  // error then says how the program ended (above 128: killed by a signal, 139 a crash).
  #ended(e) {
    const code = this.exitCode();
    if (code !== null && e instanceof Error && !e.message.includes("the program ended")) {
      e.message += ` (the program ended with code ${code}${code > 128 ? `, signal ${code - 128}` : ""})`;
    }
    throw e;
  }

  /** Calls a host command from the current page: {ok, value} (value is the error, its text for an Error, when !ok). */
  invoke(cmd, args) {
    return this.browser.executeAsync(
      (c, a, done) =>
        window.__HOST__.invoke(c, a).then(
          (value) => done({ ok: true, value }),
          (e) => done({ ok: false, value: e instanceof Error ? String(e) : e }),
        ),
      cmd,
      args === undefined ? {} : args,
    ).catch((e) => this.#ended(e));
  }

  /** Everything the program wrote to standard error so far. */
  stderr() {
    return existsSync(this.stderrFile) ? readFileSync(this.stderrFile, "utf8") : "";
  }

  waitForStderr(re, opts = {}) {
    return waitFor(() => re.test(this.stderr()), { message: `stderr ${re}`, ...opts });
  }

  /** When the program was started, in ms since the epoch. */
  startedAt() {
    return Number(readFileSync(this.exitFile + ".started", "utf8").trim());
  }

  /** The program's exit code once it has ended (null while it runs). */
  exitCode() {
    if (!existsSync(this.exitFile)) return null;
    const text = readFileSync(this.exitFile, "utf8").trim();
    return text === "" ? null : Number(text);
  }

  waitForExit(opts = {}) {
    return waitFor(() => (this.exitCode() === null ? null : { code: this.exitCode() }), {
      message: "program exit",
      ...opts,
    }).then((r) => r.code);
  }

  /** Ends the WebDriver session and the driver (and with them the program). */
  async end() {
    try {
      await this.browser.deleteSession();
    } catch {
      /* the program may already be gone */
    }
    // a driver killed by a signal has no exit code, and its exit has been told already
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      const exited = new Promise((r) => this.driver.once("exit", r));
      this.driver.kill("SIGTERM");
      await exited;
    }
    await this.#endProgram();
  }

  // A program whose page crashed outlives its session and its driver.
  async #endProgram() {
    let pid = 0;
    try {
      pid = Number(readFileSync(this.exitFile + ".pid", "utf8").trim());
    } catch {
      return;
    }
    const signal = (s) => {
      try {
        process.kill(pid, s);
        return true;
      } catch {
        return false;
      }
    };
    if (!pid || this.exitCode() !== null || !signal("SIGTERM")) return;
    try {
      await this.waitForExit({ timeout: 10000 });
    } catch {
      signal("SIGKILL");
    }
  }
}

/**
 * Starts the program under a fresh WebKitWebDriver.
 * options: binary, args, env (extra environment), dataHome (XDG_DATA_HOME and
 * XDG_CACHE_HOME parent, reused to keep local storage across restarts), pages,
 * holdSplash (the test build keeps the splash until app.releaseSplash(), so a
 * test reads it however slowly the driver reaches it).
 */
export async function launch(options = {}) {
  const binary = options.binary || programPath();
  if (!existsSync(binary)) throw new Error(`program not built: ${binary}`);
  const work = mkdtempSync(join(tmpdir(), "pelmora-e2e-"));
  const dataHome = options.dataHome || join(work, "home");
  mkdirSync(join(dataHome, "data"), { recursive: true });
  mkdirSync(join(dataHome, "cache"), { recursive: true });
  const stderrFile = join(work, "stderr.log");
  const exitFile = join(work, "exit-code");
  const port = await freePort();
  const splashHold = options.holdSplash ? join(work, "splash-hold") : null;
  if (splashHold) writeFileSync(splashHold, "");
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(dataHome, "data"),
    XDG_CACHE_HOME: join(dataHome, "cache"),
    PELMORA_STDERR_FILE: stderrFile,
    PELMORA_E2E_BINARY: binary,
    PELMORA_E2E_EXIT_FILE: exitFile,
    ...(splashHold ? { PELMORA_SPLASH_HOLD_FILE: splashHold } : {}),
    ...(options.env || {}),
  };
  const driver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  driver.stderr.on("data", (d) => {
    if (process.env.PELMORA_E2E_VERBOSE) process.stderr.write(d);
  });
  try {
    await waitForDriver(port, 30000);
    const browser = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: process.env.PELMORA_E2E_VERBOSE ? "info" : "silent",
      connectionRetryCount: 0,
      capabilities: {
        "webkitgtk:browserOptions": { binary: join(here, "launch"), args: ["--automation", ...(options.args || [])] },
      },
    });
    return new AppSession({ browser, driver, stderrFile, exitFile, dataHome, splashHold, pages: { ...defaultPages, ...options.pages } });
  } catch (e) {
    driver.kill("SIGTERM");
    throw e;
  }
}
