// The two real decoders: ZXing (through its Python binding, one process for a
// whole batch) and zbar's zbarimg (one process an image, as a second opinion).

import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
// The binding is a Debian package: use Debian's interpreter even when another python3 comes first.
const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

/** Texts that ZXing finds in each PGM, in the order given. */
export function zxingDecode(pgmPaths) {
  return new Promise((resolve, reject) => {
    const child = spawn(python, [here + "zxing_decode.py"], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code !== 0) return reject(new Error("ZXing decoder exited with " + code));
      resolve(JSON.parse(out));
    });
    child.stdin.end(JSON.stringify(pgmPaths));
  });
}

/** The text zbar reads in one image, or null when it finds no QR code. */
export function zbarDecode(path) {
  return new Promise((resolve) => {
    execFile("zbarimg", ["-q", "--nodbus", "--raw", "-Sdisable", "-Sqrcode.enable", path], { maxBuffer: 1 << 24 }, (err, stdout) => {
      if (err && !stdout) return resolve(null);
      resolve(stdout.endsWith("\n") ? stdout.slice(0, -1) : stdout);
    });
  });
}

/** Runs fn over items with at most `width` at a time. */
export async function pool(items, width, fn) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await fn(items[i], i);
    }
  }));
  return results;
}

export function rsvgToPng(svgPath, pngPath, px) {
  return new Promise((resolve, reject) => {
    execFile("rsvg-convert", ["-w", String(px), "-h", String(px), "-o", pngPath, svgPath], (err, _o, stderr) =>
      err ? reject(new Error("rsvg-convert failed: " + (stderr || err.message))) : resolve());
  });
}
