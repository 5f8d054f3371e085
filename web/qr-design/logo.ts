// Logo import: any accepted picture is redrawn, centred and proportional,
// into a transparent square and kept as a compact PNG data address.

export const logoCanvasSize = 256;
export const logoMaxBytes = 2_097_152;
export const logoTypes: readonly string[] = ["image/png", "image/jpeg", "image/svg+xml", "image/webp"];

export type LogoError = "logo_format" | "logo_too_large";

/** Where a wide or tall picture lands in the square, in pixels. */
export function logoPlacement(naturalWidth: number, naturalHeight: number): { x: number; y: number; w: number; h: number } {
  const side = logoCanvasSize;
  if (!(naturalWidth > 0) || !(naturalHeight > 0)) {
    // A picture without natural size (an SVG without width, height or view box) fills the square.
    return { x: 0, y: 0, w: side, h: side };
  }
  const scale = Math.min(side / naturalWidth, side / naturalHeight);
  const w = naturalWidth * scale;
  const h = naturalHeight * scale;
  return { x: (side - w) / 2, y: (side - h) / 2, w, h };
}

/** The size and type checks, type first; null when the file may be decoded. */
export function logoFileProblem(file: { type: string; size: number }): LogoError | null {
  if (!logoTypes.includes(file.type)) return "logo_format";
  if (file.size > logoMaxBytes) return "logo_too_large";
  return null;
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("logo_format"));
    img.src = src;
  });
}

export async function importLogo(file: Blob): Promise<string> {
  const problem = logoFileProblem(file);
  if (problem) throw new Error(problem);
  const objectUrl = URL.createObjectURL(file);
  try {
    const img = await loadImage(objectUrl);
    const canvas = document.createElement("canvas");
    canvas.width = logoCanvasSize;
    canvas.height = logoCanvasSize;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("logo_format");
    const at = logoPlacement(img.naturalWidth, img.naturalHeight);
    ctx.drawImage(img, at.x, at.y, at.w, at.h);
    return canvas.toDataURL("image/png");
  } finally {
    URL.revokeObjectURL(objectUrl);
  }
}
