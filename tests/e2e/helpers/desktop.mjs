// Desktop helpers for the end-to-end tests: a harmless default handler for
// addresses, a second GTK program (clipboard owner, drop target), xdotool,
// the main window on the display and the save dialog.
import { execFile, spawn } from "node:child_process";
import { chmodSync, closeSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { waitFor } from "../harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

/**
 * Makes a script that only records its address the default handler of
 * http, https, mailto and tel in the given launch home (passed to launch as
 * dataHome, with the returned env). Answers {env, opened()}.
 */
export function installAddressRecorder(home) {
  const apps = join(home, "data", "applications");
  const config = join(home, "config");
  mkdirSync(apps, { recursive: true });
  mkdirSync(config, { recursive: true });
  const log = join(home, "opened.log");
  const script = join(home, "record-address.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const schemes = ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, "pelmora-e2e-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Address recorder\nExec=${script} %u\nNoDisplay=true\nTerminal=false\nMimeType=${schemes.join(";")};\n`,
  );
  const defaults = schemes.map((s) => `${s}=pelmora-e2e-recorder.desktop`).join("\n");
  writeFileSync(join(config, "mimeapps.list"), `[Default Applications]\n${defaults}\n\n[Added Associations]\n${defaults.replace(/\n/g, ";\n")};\n`);
  return {
    env: { XDG_CONFIG_HOME: config },
    opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
  };
}

/** Starts gtk-peer.py in a role; resolves once it says "ready". */
export async function startPeer(...args) {
  const child = spawn("/usr/bin/python3", [join(here, "gtk-peer.py"), ...args], { stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  let err = "";
  let buffer = "";
  child.stdout.on("data", (d) => {
    buffer += d;
    let i;
    while ((i = buffer.indexOf("\n")) >= 0) {
      lines.push(buffer.slice(0, i));
      buffer = buffer.slice(i + 1);
    }
  });
  child.stderr.on("data", (d) => (err += d));
  const peer = {
    child,
    lines,
    events: () => lines.filter((l) => l.startsWith("{")).map((l) => JSON.parse(l)),
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((r) => child.once("exit", r));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGTERM"), 3000);
      await gone;
      clearTimeout(timer);
    },
  };
  try {
    await waitFor(() => lines.includes("ready") || child.exitCode !== null, { timeout: 10000, message: "GTK peer ready" });
  } catch (e) {
    child.kill("SIGTERM");
    throw e;
  }
  if (!lines.includes("ready")) throw new Error(`GTK peer failed: ${err}`);
  return peer;
}

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args.map(String), { timeout: 20000 });
  return stdout.trim();
}

/** The X window ids whose title matches (visible ones only); [] when none. */
export async function findWindows(name) {
  try {
    return (await xdotool("search", "--onlyvisible", "--name", name)).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function geometry(id) {
  const out = await xdotool("getwindowgeometry", "--shell", id);
  const v = Object.fromEntries(out.split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

/** Waits for a window titled exactly `name`, gives it the keyboard and answers its id. */
export async function focusWindow(name, timeout = 15000) {
  const [id] = await waitFor(async () => {
    const ids = await findWindows(`^${name}$`);
    return ids.length ? ids : null;
  }, { timeout, message: `window "${name}"` });
  await xdotool("windowraise", id);
  await xdotool("windowfocus", "--sync", id);
  return id;
}

/**
 * Waits until the hand-over has closed the splash, then makes "main" the
 * driver's current window. It never touches the closing splash: a driver call
 * to a window that closes meanwhile can stall for minutes.
 */
export async function switchToMainAfterHandOver(app, timeout = 20000) {
  const [handle] = await waitFor(async () => {
    const handles = await app.browser.getWindowHandles();
    return handles.length === 1 ? handles : null;
  }, { timeout, interval: 200, message: "splash closed by the hand-over" });
  await app.browser.switchToWindow(handle);
  const url = new URL(await app.browser.getUrl());
  if (url.pathname !== "/index.html") throw new Error(`the one window left shows ${url.href}`);
  return handle;
}

/** The X window id of the program's main window (the newest one titled "Pelmora"). */
export async function mainWindowId() {
  const ids = await waitFor(async () => {
    const found = await findWindows("^Pelmora$");
    return found.length ? found : null;
  }, { message: "main window on the display" });
  return ids[ids.length - 1];
}

/** The save dialog's title when the English interface opens it. */
export const saveDialogTitle = "Save file";

/** Answers the open save dialog: replaces the proposed name with `name` (a name or a whole path) and confirms. */
export async function typeInSaveDialog(name, { delay = 20, title = saveDialogTitle } = {}) {
  await focusWindow(title);
  await xdotool("key", "--clearmodifiers", "ctrl+a");
  await xdotool("type", "--delay", String(delay), name);
  await xdotool("key", "Return");
}

/** Saves the whole X screen as a PNG (the driver cannot screenshot views that paint on the CPU). */
export async function saveScreen(path) {
  const probe = process.env.PELMORA_SCREEN_PROBE ||
    join(dirname(process.env.PELMORA_BINARY || join(here, "../../../build/test/pelmora")), "screen_probe");
  await new Promise((resolve, reject) => execFile(probe, ["--save", path], (err) => (err ? reject(err) : resolve())));
}

/**
 * Starts a program the way a person starts it (no driver, no automation),
 * with its XDG data and cache folders in `home`; it is ended after the test.
 * Its standard error goes to `home`/program-stderr.log.
 */
export function startUnattended(t, binary, home, env = {}) {
  const stderr = openSync(join(home, "program-stderr.log"), "a");
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), ...env },
    stdio: ["ignore", "ignore", stderr],
  });
  closeSync(stderr);
  const exited = new Promise((r) => child.once("exit", r));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
  });
  return child;
}

/** Runs a command and returns its standard output as a Buffer (empty when it fails). */
function capture(cmd, args) {
  return new Promise((res) =>
    execFile(cmd, args, { encoding: "buffer", maxBuffer: 8 << 20 }, (err, stdout) => res(err ? Buffer.alloc(0) : stdout)),
  );
}

/** The splash window's place on the X screen ({x, y}), or null once it is gone or unmapped. */
async function splashPlace() {
  const tree = (await capture("xwininfo", ["-root", "-tree"])).toString();
  const line = tree.split("\n").find((l) => /"Pelmora"/.test(l) && /\b440x480\+/.test(l));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  const info = (await capture("xwininfo", ["-id", id])).toString();
  if (!/Map State:\s+IsViewable/.test(info)) return null;
  const x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)?.[1]);
  const y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)?.[1]);
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

/** Share of the splash card's area (inside the window's margins) that shows the card's dark blue. */
async function cardShare({ x, y }, probe) {
  // The card sits 40 px in from the sides, 36 px from the top and 64 px from the bottom.
  const out = (await capture(probe, [String(x + 40), String(y + 36), "360", "380", "1", "0"])).toString();
  return Number(out.trim().split(/\s+/)[1] ?? 0);
}

/**
 * Watches the started program's splash until its card shows on the X screen
 * (read by `probe`, the screen reader built beside the test build), the
 * hand-over closes it, the program ends or `timeout` passes. Answers
 * {mapped, best (the largest share of card pixels seen), seenAt (ms after the
 * call, or null when the card never showed)}.
 */
export async function watchSplashCard(child, probe, timeout = 15000) {
  const start = Date.now();
  let mapped = false, best = 0;
  while (Date.now() - start < timeout && child.exitCode === null) {
    const place = await splashPlace();
    if (!place) {
      if (mapped) break; // handed over
      await new Promise((r) => setTimeout(r, 50));
      continue;
    }
    mapped = true;
    const share = await cardShare(place, probe);
    if (process.env.PELMORA_E2E_VERBOSE) console.log(`splash at ${Date.now() - start} ms: card share ${share.toFixed(3)}`);
    best = Math.max(best, share);
    if (share > 0.5) return { mapped, best, seenAt: Date.now() - start };
  }
  return { mapped, best, seenAt: null };
}
