// Template thumbnails: every distinct look is drawn once for the page's life
// and shared by every card that shows it, pending or finished.

import { memo } from "preact/compat";
import { useEffect, useState } from "preact/hooks";
import { renderPreviewSvg, svgDataUrl } from "../exports";
import type { QrStyleSpec, StyleLibrary } from "../styleModel";

/** Thumbnails show a look, never a real code. */
export const thumbnailSample = "https://example.com/sample";

export interface ThumbnailEntry {
  state: "pending" | "ready" | "failed";
  url: string | null;
  done: Promise<string | null>;
}

// Never cleared: a look drawn once serves every later studio.
export const thumbnailCache = new Map<string, ThumbnailEntry>();

/** The style's JSON, plus the length of its logo's data address (0 when the library lacks it). */
export function thumbnailKey(spec: QrStyleSpec, lib: StyleLibrary): string {
  const json = JSON.stringify(spec);
  const { logoId } = spec;
  if (typeof logoId !== "string" || logoId === "") return json;
  const logos = lib.logos ?? {};
  const logo = Object.prototype.hasOwnProperty.call(logos, logoId) ? logos[logoId] : undefined;
  return json + String(typeof logo === "string" ? logo.length : 0);
}

function thumbnailEntry(key: string, spec: QrStyleSpec, lib: StyleLibrary): ThumbnailEntry {
  const known = thumbnailCache.get(key);
  if (known) return known;
  const entry: ThumbnailEntry = { state: "pending", url: null, done: Promise.resolve(null) };
  // The conversion runs before the outcome is split, so a look that renders
  // but cannot be made an address (a lone surrogate in a stored colour)
  // ends as failed, not pending for ever.
  entry.done = renderPreviewSvg(thumbnailSample, spec, lib)
    .then(svgDataUrl)
    .then(
      (url) => {
        entry.url = url;
        entry.state = "ready";
        return url;
      },
      () => {
        entry.state = "failed";
        return null;
      },
    );
  thumbnailCache.set(key, entry);
  return entry;
}

/** The thumbnail's data address, or null while pending or when it failed. */
export function useThumbnail(spec: QrStyleSpec, lib: StyleLibrary): string | null {
  const key = thumbnailKey(spec, lib);
  const [shown, setShown] = useState<string | null>(() => thumbnailCache.get(key)?.url ?? null);

  useEffect(() => {
    const entry = thumbnailEntry(key, spec, lib);
    if (entry.state === "ready") {
      setShown(entry.url);
      return;
    }
    let current = true;
    void entry.done.then((url) => {
      // a failure leaves whatever was shown before
      if (current && url !== null) setShown(url);
    });
    return () => {
      current = false;
    };
    // the key holds everything of spec and library that the image shows
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  return shown;
}

interface TemplateThumbProps {
  spec: QrStyleSpec;
  lib: StyleLibrary;
}

function TemplateThumbView({ spec, lib }: TemplateThumbProps) {
  const url = useThumbnail(spec, lib);
  return <div class="qd-thumb">{url !== null && <img src={url} alt="" draggable={false} />}</div>;
}

// A card re-renders with the studio on every keystroke; its image only when its key does.
export const TemplateThumb = memo(
  TemplateThumbView,
  (a, b) => (a.spec === b.spec && a.lib === b.lib) || thumbnailKey(a.spec, a.lib) === thumbnailKey(b.spec, b.lib),
);
