// Paints the QR card picture's resting shadow once, as a picture: the soft
// shadow that "0 8px 22px" of #101828 would cast from a 144 px square with
// 10 px corners, with that square cut out (a box shadow never paints under
// its box). The list lays it under each picture instead of a box shadow,
// which the webview blurs again on every frame when it paints on the CPU.
//
//   node tools/shades/make.mjs    (writes web/workspace/qrcodes/art-shade*.png)
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "../../web/workspace/qrcodes");
const box = 144;
const radius = 10;
const offsetY = 8;
const sigma = 22 / 2; // a CSS blur radius is twice the deviation
const margin = Math.ceil(3 * sigma);
const size = box + 2 * margin;
const ink = [0x10, 0x18, 0x28];

/** Coverage of the rounded square at (x, y) of the picture, sampled 4 × 4 for the edges. */
function inside(x, y, dy) {
  let n = 0;
  for (let sy = 0; sy < 4; sy++)
    for (let sx = 0; sx < 4; sx++) {
      const px = x + (sx + 0.5) / 4 - margin;
      const py = y + (sy + 0.5) / 4 - margin - dy;
      if (px < 0 || py < 0 || px > box || py > box) continue;
      const cx = Math.min(Math.max(px, radius), box - radius);
      const cy = Math.min(Math.max(py, radius), box - radius);
      if ((px - cx) ** 2 + (py - cy) ** 2 <= radius * radius) n++;
    }
  return n / 16;
}

function blur(plane) {
  const k = [];
  for (let i = -margin; i <= margin; i++) k.push(Math.exp(-(i * i) / (2 * sigma * sigma)));
  const sum = k.reduce((a, b) => a + b, 0);
  const pass = (src, horizontal) => {
    const dst = new Float64Array(size * size);
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) {
        let v = 0;
        for (let i = -margin; i <= margin; i++) {
          const xx = horizontal ? x + i : x;
          const yy = horizontal ? y : y + i;
          if (xx >= 0 && yy >= 0 && xx < size && yy < size) v += src[yy * size + xx] * k[i + margin];
        }
        dst[y * size + x] = v / sum;
      }
    return dst;
  };
  return pass(pass(plane, true), false);
}

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let i = 0; i < 8; i++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function png(rgba) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const shadow = new Float64Array(size * size);
const hole = new Float64Array(size * size);
for (let y = 0; y < size; y++)
  for (let x = 0; x < size; x++) {
    shadow[y * size + x] = inside(x, y, offsetY);
    hole[y * size + x] = inside(x, y, 0);
  }
const soft = blur(shadow);
// the full shadow, and the one under a picture shown at half opacity (a code turned off)
for (const [name, alpha] of [["art-shade.png", 0x1f], ["art-shade-off.png", 0x1f / 2]]) {
  const rgba = Buffer.alloc(size * size * 4);
  for (let i = 0; i < size * size; i++) {
    rgba.set(ink, i * 4);
    rgba[i * 4 + 3] = Math.round(alpha * soft[i] * (1 - hole[i]));
  }
  writeFileSync(join(out, name), png(rgba));
}
console.log(`shades: ${size} × ${size} px, the picture at ${margin} px from each edge`);
