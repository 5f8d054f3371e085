// Runs inside WebKitGTK: the canvas-dependent exports and the logo import,
// on the engine's own image decoder and PNG encoder. Returns what it saw for
// the Node side to check (PNG bytes go back as Base64 and are decoded there).

import { installPlatformAdapter } from "../../../web/foundation/platformAdapter";
import {
  buildDragPayload,
  downloadQrPng,
  importLogo,
  rasterizeSvg,
  renderQrSvg,
  withLogo,
  type QrStyleSpec,
  type StyleLibrary,
} from "../../../web/qr-design/index";

const b64 = (bytes: Uint8Array | null): string | null => {
  if (!bytes) return null;
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};

async function failure(p: Promise<unknown>): Promise<string | null> {
  try {
    await p;
    return null;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}

function pictureBlob(width: number, height: number, type = "image/png"): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const ctx = c.getContext("2d")!;
  ctx.fillStyle = "#b42318";
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(width / 4, height / 4, width / 2, height / 2);
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error("no blob"))), type));
}

export async function run(target: string, shortTarget: string) {
  const out: Record<string, unknown> = {};
  const logos: Record<string, string> = {};
  const library: StyleLibrary = { templates: [], defaultTemplateId: "", customStyles: {}, logos };

  // Logo import: a wide picture, an SVG, and the refusals.
  const wide = await pictureBlob(512, 128);
  const wideLogo = await importLogo(new File([wide], "wide.png", { type: "image/png" }));
  out.wideLogo = wideLogo;
  const svgLogo = '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="200"><rect width="100" height="200" fill="#067647"/></svg>';
  out.svgLogo = await importLogo(new File([svgLogo], "tall.svg", { type: "image/svg+xml" }));
  out.gifRefused = await failure(importLogo(new File([new Uint8Array(10)], "a.gif", { type: "image/gif" })));
  out.bigRefused = await failure(importLogo(new File([new Uint8Array(2_097_153)], "big.png", { type: "image/png" })));
  out.brokenRefused = await failure(importLogo(new File([new Uint8Array([1, 2, 3, 4])], "broken.png", { type: "image/png" })));
  const atLimit = new Uint8Array(2_097_152);
  atLimit.set(new Uint8Array(await wide.arrayBuffer()));
  out.atLimit = await failure(importLogo(new File([atLimit], "limit.png", { type: "image/png" })));

  logos.logo0000000a = wideLogo;
  const withLogoSpec: QrStyleSpec = { fg: "#3e1c96", bg: "#ffffff", eye: "#6941c6", dots: "dots", corners: "circle", logoId: "logo0000000a", ecLevel: "L" };
  const transparentSpec: QrStyleSpec = { fg: "#1d2939", bg: "transparent", eye: "#1d4ed8", dots: "rounded", corners: "rounded", logoId: "logo0000000a", ecLevel: "M" };

  // The 2048-pixel PNG download, through a recording save function.
  const saved: { name: string; type: string; bytes: string | null }[] = [];
  installPlatformAdapter({
    saveFile: async (blob, name) => {
      saved.push({ name, type: blob.type, bytes: b64(new Uint8Array(await blob.arrayBuffer())) });
    },
  });
  await downloadQrPng(target, withLogoSpec, library, "spring-menu");
  await downloadQrPng(target, transparentSpec, library, "clear");
  out.saved = saved;
  out.downloadFailure = await failure(downloadQrPng("", withLogoSpec, library, "x"));

  // The drag payload: wrapped SVG and a 128-pixel preview.
  const drag = await buildDragPayload(shortTarget, withLogoSpec, library, "pel.site42.code7");
  out.dragSvg = drag.svg;
  out.dragPreview = b64(drag.preview);
  const dragLong = await buildDragPayload(target, { ...withLogoSpec, logoId: null }, library, "bad id");
  out.dragLongSvgStart = dragLong.svg.slice(0, 300);
  out.dragLongPreview = b64(dragLong.preview);

  // Straight rasterisation, and an SVG the engine cannot load.
  out.plainPng = b64(await rasterizeSvg(await renderQrSvg(target, withLogo({ ...withLogoSpec, logoId: null, dots: "diamond" }, library), 2048), 2048));
  out.brokenSvg = await failure(rasterizeSvg("<svg", 64));
  return out;
}

(window as unknown as { qrBrowserTests: typeof run }).qrBrowserTests = run;
