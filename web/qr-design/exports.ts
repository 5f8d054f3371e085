// From a stored or edited code to every product of the renderer: its style,
// the fields sent to the service, previews, saved files and the drag payload.

import { saveFileAs } from "../foundation/platformAdapter";
import { renderQrSvg, renderUploadSvg, exportSize } from "./renderer";
import {
  customTemplateId,
  findTemplate,
  styleHash,
  withLogo,
  type QrStyleSpec,
  type StyleChoice,
  type StyleLibrary,
} from "./styleModel";

import type { QrCodeItem, QrFields } from "../foundation/account/records";
export type { QrFields };

/** The two fields of a stored code that name its style. */
export type CodeStyleRef = Pick<QrCodeItem, "qrTemplate" | "qrStyle">;

export interface DragPayload {
  svg: string;
  preview: Uint8Array;
}

export const dragPreviewSize = 128;
export const groupIdPattern = /^[A-Za-z0-9_.-]+$/;

export function styleOfCode(item: CodeStyleRef, library: StyleLibrary): Omit<StyleChoice, "saveAs"> {
  const custom = library.customStyles ?? {};
  if (
    item.qrTemplate === customTemplateId &&
    item.qrStyle &&
    Object.prototype.hasOwnProperty.call(custom, item.qrStyle)
  ) {
    return { templateId: customTemplateId, spec: custom[item.qrStyle] };
  }
  const template = findTemplate(library, item.qrTemplate);
  return { templateId: template.id, spec: template.style };
}

export async function qrFieldsFor(
  target: string,
  spec: QrStyleSpec,
  library: StyleLibrary,
  templateId: string,
): Promise<QrFields> {
  const style = withLogo(spec, library);
  const qrSvg = await renderUploadSvg(target, style);
  const qrStyle = await styleHash(style);
  return { qrSvg, qrTarget: target, qrStyle, qrTemplate: templateId };
}

export function renderPreviewSvg(target: string, spec: QrStyleSpec, library: StyleLibrary): Promise<string> {
  return renderQrSvg(target, withLogo(spec, library));
}

export function svgDataUrl(svg: string): string {
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

export async function downloadQrSvg(target: string, spec: QrStyleSpec, library: StyleLibrary, slug: string): Promise<void> {
  const svg = await renderQrSvg(target, withLogo(spec, library));
  await saveFileAs(new Blob([svg], { type: "image/svg+xml" }), "qr-" + slug + ".svg");
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image"));
    img.src = src;
  });
}

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), "image/png");
    } catch {
      resolve(null);
    }
  });
}

/** PNG bytes of the SVG on a transparent side x side canvas, or null when the encoder gives nothing. */
export async function rasterizeSvg(svg: string, side: number): Promise<Uint8Array | null> {
  const img = await loadImage(svgDataUrl(svg));
  const canvas = document.createElement("canvas");
  canvas.width = side;
  canvas.height = side;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, side, side);
  const blob = await canvasPng(canvas);
  if (!blob || blob.size === 0) return null;
  return new Uint8Array(await blob.arrayBuffer());
}

export async function downloadQrPng(target: string, spec: QrStyleSpec, library: StyleLibrary, slug: string): Promise<void> {
  const svg = await renderQrSvg(target, withLogo(spec, library), exportSize);
  const png = await rasterizeSvg(svg, exportSize);
  if (!png) return;
  await saveFileAs(new Blob([png as Uint8Array<ArrayBuffer>], { type: "image/png" }), "qr-" + slug + ".png");
}

/** Wraps the drawing in a group other programs can address; a doubtful id leaves it as is. */
export function wrapInGroup(svg: string, groupId: string): string {
  if (!groupIdPattern.test(groupId)) return svg;
  const startEnd = svg.indexOf(">");
  const close = /<\/svg>\s*$/.exec(svg);
  if (startEnd < 0 || !close) return svg;
  return svg.slice(0, startEnd + 1) + '<g id="' + groupId + '">' + svg.slice(startEnd + 1, close.index) + "</g></svg>";
}

export async function buildDragPayload(
  target: string,
  spec: QrStyleSpec,
  library: StyleLibrary,
  groupId: string,
): Promise<DragPayload> {
  const svg = wrapInGroup(await renderQrSvg(target, withLogo(spec, library), exportSize), groupId);
  const png = await rasterizeSvg(svg, dragPreviewSize);
  return { svg, preview: png ?? new Uint8Array(0) };
}
