import type { JSX } from "preact";
import { useRef, useState } from "preact/hooks";

/**
 * A stored code's picture. The engine paints an SVG picture anew on every
 * frame that shows it, each of its modules a path filled on the CPU wherever
 * no GPU composites the page; so once the picture has loaded it is drawn
 * once into a canvas of its shown size, and the canvas is shown in its place.
 * Where it cannot be drawn (no 2D context), the picture itself stays.
 */
export function QrPicture({ src }: { src: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  // the address whose picture the canvas holds
  const [drawn, setDrawn] = useState<string | null>(null);

  const onLoad = (e: JSX.TargetedEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    const target = canvas.current;
    const width = img.clientWidth;
    const height = img.clientHeight;
    const context = target && width > 0 && height > 0 ? target.getContext("2d") : null;
    if (!target || !context) return;
    const scale = window.devicePixelRatio || 1;
    target.width = Math.round(width * scale);
    target.height = Math.round(height * scale);
    try {
      context.drawImage(img, 0, 0, target.width, target.height);
    } catch {
      return;
    }
    setDrawn(img.getAttribute("src"));
  };

  const shown = drawn === src;
  return (
    <>
      {/* lazy before the address: set the other way round, the engine asks for the picture at once */}
      {!shown && <img loading="lazy" src={src} alt="" draggable={false} onLoad={onLoad} />}
      <canvas ref={canvas} aria-hidden="true" hidden={!shown} />
    </>
  );
}
