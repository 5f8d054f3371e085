// A composited desktop for the end-to-end tests: weston's headless backend
// painting with pixman (on the CPU, as on a machine without a GPU), a plain
// background of a colour the test chooses, and screenshots of what it shows.
// Xvfb composites nothing, so what a transparent window leaves behind it
// only shows here.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { PNG } from "pngjs";
import { waitFor } from "../harness.mjs";

const run = promisify(execFile);

/**
 * Starts weston (width × height, background [r, g, b]) for the test `t`;
 * answers {env, screenshot(), log()}: env is what a Wayland client needs to
 * show on it, screenshot() answers {width, height, data (RGBA rows)}.
 */
export async function startCompositor(t, { width = 1024, height = 768, background = [0, 255, 0] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "pelmora-weston-"));
  const runtime = process.env.XDG_RUNTIME_DIR || dir;
  const socket = `pelmora-wl-${process.pid}-${Date.now()}`;
  const hex = background.map((c) => c.toString(16).padStart(2, "0")).join("");
  // No panel, no animations, no lock: nothing on the screen but the
  // background and the program's windows.
  writeFileSync(
    join(dir, "weston.ini"),
    `[core]\nidle-time=0\n[shell]\nbackground-color=0xff${hex}\npanel-position=none\nlocking=false\n` +
      `animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n`,
  );
  const log = join(dir, "weston.log");
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
  // --debug opens the screenshooter protocol to every client.
  const args = ["--backend=headless-backend.so", "--use-pixman", `--width=${width}`, `--height=${height}`,
    `--socket=${socket}`, "--debug", "--idle-time=0", `--config=${join(dir, "weston.ini")}`, `--log=${log}`];
  const child = spawn("weston", args, { env, stdio: "ignore" });
  let failed = null;
  child.once("error", (e) => (failed = e));
  const exited = new Promise((r) => child.once("exit", r));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
    rmSync(dir, { recursive: true, force: true });
  });
  const clientEnv = { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket, GDK_BACKEND: "wayland", DISPLAY: "" };
  const shots = join(dir, "shots");
  const screenshot = async () => {
    rmSync(shots, { recursive: true, force: true });
    await run("mkdir", ["-p", shots]);
    await run("weston-screenshooter", [], { cwd: shots, env: { ...process.env, ...clientEnv } });
    const file = readdirSync(shots).find((f) => f.endsWith(".png"));
    if (!file) throw new Error("weston-screenshooter wrote no picture");
    return PNG.sync.read(readFileSync(join(shots, file)));
  };
  const readLog = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
  // Up once its shell has painted the background over the whole output.
  await waitFor(
    async () => {
      if (failed) throw failed;
      if (child.exitCode !== null) throw new Error(`weston ended (${child.exitCode}):\n${readLog()}`);
      if (!existsSync(join(runtime, socket))) return false;
      const shot = await screenshot();
      return [0, shot.width - 1].every((x) => [0, shot.height - 1].every((y) => sameColour(pixel(shot, x, y), background)));
    },
    { timeout: 20000, interval: 200, message: "weston's desktop" },
  );
  return { env: clientEnv, screenshot, log: readLog };
}

/** The [r, g, b] of a screenshot's pixel. */
export function pixel(shot, x, y) {
  const i = (y * shot.width + x) * 4;
  return [shot.data[i], shot.data[i + 1], shot.data[i + 2]];
}

function sameColour(a, b) {
  return a.every((c, i) => Math.abs(c - b[i]) <= 2);
}
