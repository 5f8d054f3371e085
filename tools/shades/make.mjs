// Paints soft shadows once, as pictures, for the boxes that the codes page
// shows many of or repaints often: the webview, painting on the CPU, blurs a
// box shadow again on every frame that paints it, at a cost that grows with
// the window. Each picture is the shadow that the named box shadows would
// cast from a rounded box, with the box itself cut out (a box shadow never
// paints under its box), so it can lie over the box's own background.
//
//   node tools/shades/make.mjs    (writes the pictures named below)
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "../../web");
const slate = [0x10, 0x18, 0x28];
const black = [0, 0, 0];

const shades = [
  // the QR card picture at rest (0 8px 22px #1018281f); a code turned off shows it at half strength
  { file: "workspace/qrcodes/art-shade.png", box: 144, radius: 10, margin: 33, ink: slate, layers: [[8, 22, 0x1f]] },
  { file: "workspace/qrcodes/art-shade-off.png", box: 144, radius: 10, margin: 33, ink: slate, layers: [[8, 22, 0x1f / 2]] },
  // a hovered QR card, laid as a nine-slice border picture: 60 px around the card, slices of 139 px
  // (the corners' shadow reaches 77 px into the box; its middle 2 px are the same all along)
  { file: "workspace/qrcodes/card-lift.png", box: 160, radius: 18, margin: 60, ink: slate, layers: [[12, 28, 0x1a], [2, 6, 0x0d]] },
  { file: "workspace/qrcodes/card-lift-dark.png", box: 160, radius: 18, margin: 60, ink: black, layers: [[14, 30, 0x73]] },
  // a switch's knob (0 1px 2px #10182833)
  { file: "app-shell/kit/knob-shade.png", box: 16, radius: 8, ink: slate, layers: [[1, 2, 0x33]] },
];

/** Coverage of the rounded square (side `box`) at pixel (x, y), moved down by `dy`, sampled 4 × 4 for the edges. */
function coverage(s, x, y, dy) {
  let n = 0;
  for (let sy = 0; sy < 4; sy++)
    for (let sx = 0; sx < 4; sx++) {
      const px = x + (sx + 0.5) / 4 - s.margin;
      const py = y + (sy + 0.5) / 4 - s.margin - dy;
      if (px < 0 || py < 0 || px > s.box || py > s.box) continue;
      const cx = Math.min(Math.max(px, s.radius), s.box - s.radius);
      const cy = Math.min(Math.max(py, s.radius), s.box - s.radius);
      if ((px - cx) ** 2 + (py - cy) ** 2 <= s.radius * s.radius) n++;
    }
  return n / 16;
}

function blur(plane, size, sigma) {
  const reach = Math.ceil(3 * sigma);
  const k = [];
  for (let i = -reach; i <= reach; i++) k.push(Math.exp(-(i * i) / (2 * sigma * sigma)));
  const sum = k.reduce((a, b) => a + b, 0);
  const pass = (src, horizontal) => {
    const dst = new Float64Array(size * size);
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) {
        let v = 0;
        for (let i = -reach; i <= reach; i++) {
          const xx = horizontal ? x + i : x;
          const yy = horizontal ? y : y + i;
          if (xx >= 0 && yy >= 0 && xx < size && yy < size) v += src[yy * size + xx] * k[i + reach];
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

function png(rgba, size) {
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

for (const s of shades) {
  // a CSS blur radius is twice the deviation; unless named, the picture reaches as far as the widest shadow
  s.margin ??= Math.max(...s.layers.map(([dy, radius]) => Math.ceil((3 * radius) / 2) + dy));
  const size = s.box + 2 * s.margin;
  const hole = new Float64Array(size * size);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) hole[y * size + x] = coverage(s, x, y, 0);
  // each layer's ink over the ones under it
  const clear = new Float64Array(size * size).fill(1);
  for (const [dy, radius, alpha] of s.layers) {
    const plane = new Float64Array(size * size);
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) plane[y * size + x] = coverage(s, x, y, dy);
    const soft = blur(plane, size, radius / 2);
    for (let i = 0; i < size * size; i++) clear[i] *= 1 - (alpha / 255) * soft[i];
  }
  const rgba = Buffer.alloc(size * size * 4);
  for (let i = 0; i < size * size; i++) {
    rgba.set(s.ink, i * 4);
    rgba[i * 4 + 3] = Math.round(255 * (1 - clear[i]) * (1 - hole[i]));
  }
  writeFileSync(join(web, s.file), png(rgba, size));
  console.log(`${s.file}: ${size} × ${size} px, the box at ${s.margin} px from each edge`);
}
