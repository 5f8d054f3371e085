// Dragging a card out of the window as a file: its files are prepared when
// the pointer enters the card, so that the drag can start within the mouse
// move that passes the threshold.

import { useMemo, useRef } from "preact/hooks";
import type { JSX } from "preact";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { dragOutService, type DragFiles } from "../../foundation/platformAdapter";
import { buildDragPayload, styleOfCode } from "../../qr-design/exports";
import { clickSuppressMs, dragGroupId, dragKey, pastDragThreshold } from "./model";

interface PressPoint {
  key: string;
  x: number;
  y: number;
}

/** The handlers of a card's list item; none without a drag-out service. */
export function useDragOut(site: SiteDetail, addressOf: (code: QrCodeItem) => string) {
  const drag = useMemo(() => dragOutService(), []);
  const prepared = useRef(new Map<string, DragFiles>());
  const preparing = useRef(new Set<string>());
  const press = useRef<PressPoint | null>(null);
  const suppressClick = useRef(false);

  const prepare = async (code: QrCodeItem) => {
    if (!drag) return;
    const key = dragKey(code);
    if (prepared.current.has(key) || preparing.current.has(key)) return;
    preparing.current.add(key);
    try {
      const { spec } = styleOfCode(code, site.library);
      const payload = await buildDragPayload(addressOf(code), spec, site.library, dragGroupId(site.id, code.id));
      const files = await drag.prepare(code.slug, payload.svg, payload.preview);
      prepared.current.set(key, files);
    } catch {
      // the code simply cannot be dragged until a later entry prepares it
    } finally {
      preparing.current.delete(key);
    }
  };

  const handlers = (code: QrCodeItem): JSX.HTMLAttributes<HTMLLIElement> => {
    if (!drag) return {};
    return {
      onPointerEnter: () => void prepare(code),
      onMouseDown: (e) => {
        if (e.button === 0) press.current = { key: dragKey(code), x: e.clientX, y: e.clientY };
      },
      onMouseMove: (e) => {
        const from = press.current;
        if (!from || (e.buttons & 1) === 0) return;
        if (!pastDragThreshold(from, { x: e.clientX, y: e.clientY })) return;
        press.current = null;
        const files = prepared.current.get(from.key);
        if (!files) return;
        suppressClick.current = true;
        setTimeout(() => {
          suppressClick.current = false;
        }, clickSuppressMs);
        drag.start(files);
      },
      onMouseUp: () => {
        press.current = null;
      },
      onClickCapture: (e) => {
        // ending a drag never opens the editor or presses a card button
        if (!suppressClick.current) return;
        e.stopPropagation();
        e.preventDefault();
      },
    };
  };

  return { draggable: !!drag, handlers };
}
