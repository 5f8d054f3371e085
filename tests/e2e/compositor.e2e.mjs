// The splash on a composited desktop (weston, painting on the CPU): its
// transparent margin shows the desktop behind it under no more than the
// card's soft shadow, however many frames its animations have painted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PNG } from "pngjs";
import { programPath, repoRoot, waitFor } from "./harness.mjs";
import { startUnattended } from "./helpers/desktop.mjs";
import { pixel, startCompositor } from "./helpers/compositor.mjs";

const desktop = [0, 255, 0];
// The card: 360 × 380 inside the 440 × 480 window, corner radius 28.
const card = { width: 360, height: 380, radius: 28 };
// The card's shadow darkens what is behind the window by at most this much.
const darkest = 0.32;

/** How much darker than the desktop a pixel is (0: the desktop itself, 1: black). */
const darkness = (rgb) => 1 - rgb.reduce((a, c) => a + c, 0) / desktop.reduce((a, c) => a + c, 0);

/** The bounding box of the card's pixels (blue above green, which the desktop never is), or null. */
function findCard(shot) {
  let left = Infinity, top = Infinity, right = -1, bottom = -1;
  for (let y = 0; y < shot.height; y++)
    for (let x = 0; x < shot.width; x++) {
      const [, g, b] = pixel(shot, x, y);
      if (b > g + 8) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  return right < 0 ? null : { left, top, width: right - left + 1, height: bottom - top + 1 };
}

/** Signed distance from (x, y) to the card's rounded outline (negative inside). */
function outlineDistance(box, x, y) {
  const r = card.radius;
  const dx = Math.abs(x + 0.5 - (box.left + box.width / 2)) - (box.width / 2 - r);
  const dy = Math.abs(y + 0.5 - (box.top + box.height / 2)) - (box.height / 2 - r);
  return Math.hypot(Math.max(dx, 0), Math.max(dy, 0)) + Math.min(Math.max(dx, dy), 0) - r;
}

/** The darkest pixel of the window's margin, outside the card's outline and its 1 px ring. */
function darkestOutside(shot, box) {
  let worst = { value: 0, x: -1, y: -1 };
  for (let y = Math.max(0, box.top - 36); y < Math.min(shot.height, box.top + box.height + 64); y++)
    for (let x = Math.max(0, box.left - 40); x < Math.min(shot.width, box.left + box.width + 40); x++) {
      if (outlineDistance(box, x, y) < 2) continue;
      const value = darkness(pixel(shot, x, y));
      if (value > worst.value) worst = { value, x: x - box.left, y: y - box.top };
    }
  return worst;
}

const cardHash = (shot, box) => {
  const h = createHash("sha1");
  for (let y = box.top; y < box.top + box.height; y++)
    h.update(shot.data.subarray((y * shot.width + box.left) * 4, (y * shot.width + box.left + box.width) * 4));
  return h.digest("hex");
};

test("on a composited desktop, the splash's margin stays the desktop under the card's soft shadow", async (t) => {
  const compositor = await startCompositor(t, { background: desktop });
  const home = mkdtempSync(join(tmpdir(), "pelmora-e2e-composited-"));
  const hold = join(home, "splash-hold");
  writeFileSync(hold, "");
  t.after(() => rmSync(hold, { force: true }));
  startUnattended(t, programPath(), home, {
    ...compositor.env,
    // painting on the CPU, as the program does without a GPU render node
    LIBGL_ALWAYS_SOFTWARE: "1",
    PELMORA_SPLASH_HOLD_FILE: hold,
    PELMORA_STDERR_FILE: join(home, "stderr.log"),
  });
  const stderr = () => {
    try {
      return readFileSync(join(home, "stderr.log"), "utf8");
    } catch {
      return "";
    }
  };

  // The card at its full size: its entrance has ended.
  let shot, box;
  await waitFor(
    async () => {
      shot = await compositor.screenshot();
      box = findCard(shot);
      return box && box.width === card.width && box.height === card.height;
    },
    { timeout: 30000, interval: 50, message: `the splash card whole on the desktop (${JSON.stringify(box)})\n${stderr()}` },
  );
  // Then several more frames of its endless animations.
  const frames = new Set([cardHash(shot, box)]);
  await waitFor(
    async () => {
      shot = await compositor.screenshot();
      const now = findCard(shot);
      assert.deepEqual(now, box, "the card stays where it was");
      frames.add(cardHash(shot, box));
      return frames.size >= 8;
    },
    { timeout: 30000, interval: 50, message: "frames of the splash's animations" },
  );

  // kept for whoever reads a failure
  const shots = join(repoRoot, "build", "compositor");
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, "splash.png"), PNG.sync.write(shot));

  const below = darkness(pixel(shot, box.left + box.width / 2, box.top + box.height + 10));
  const corners = [
    [box.left + 2, box.top + 2],
    [box.left + box.width - 3, box.top + 2],
    [box.left + 2, box.top + box.height - 3],
    [box.left + box.width - 3, box.top + box.height - 3],
  ].map(([x, y]) => Number(darkness(pixel(shot, x, y)).toFixed(3)));
  const worst = darkestOutside(shot, box);
  const seen = `10 px below the card ${below.toFixed(3)} darker, corners ${corners.join(" ")}, ` +
    `darkest ${worst.value.toFixed(3)} at (${worst.x}, ${worst.y}) from the card's top left`;
  assert.ok(below <= darkest, `below the card: ${seen}`);
  assert.ok(corners.every((c) => c <= darkest), `the card's corners: ${seen}`);
  assert.ok(worst.value <= darkest, `the margin: ${seen}`);
  // and the shadow is there at all: the card does lift off the desktop
  assert.ok(below >= 0.05, `no shadow below the card: ${seen}`);
});
