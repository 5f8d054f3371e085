// Shown right after a code is created: the finished code, large, with the next
// steps: drag it out as a file, copy its address, save it, open its statistics
// or create another.

import { useEffect, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { dragOutService, type DragFiles } from "../../foundation/platformAdapter";
import { useAppContext } from "../../app-shell/appContext";
import { Sheet, Spinner, displayUrl } from "../../app-shell/kit";
import { publicAddress } from "../../qr-design/addresses";
import { buildDragPayload, downloadQrPng, downloadQrSvg } from "../../qr-design/exports";
import type { QrStyleSpec, StyleLibrary } from "../../qr-design/styleModel";
import "./ready.css";

export interface ReadyPanelProps {
  site: Pick<SiteDetail, "id" | "domain" | "collection">;
  item: Pick<QrCodeItem, "id" | "name" | "slug">;
  spec: QrStyleSpec;
  lib: StyleLibrary;
  preview: string | null;
  onClose: () => void;
  onAnother?: () => void;
}

/** Pixels the pointer must travel with the button held before a press becomes a drag. */
export const dragThreshold = 6;

function isMac(): boolean {
  return typeof navigator !== "undefined" && (navigator.platform ?? "").startsWith("Mac");
}

export function ReadyPanel({ site, item, spec, lib, preview, onClose, onAnother }: ReadyPanelProps) {
  const { t, toast } = useI18n();
  const { go } = useAppContext();
  const address = publicAddress(site.domain ?? "", site.collection?.slug ?? "", item.slug);
  const service = dragOutService();

  const files = useRef<DragFiles | null>(null);
  const [, setPrepared] = useState(0);
  const press = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    if (!service) return;
    let current = true;
    files.current = null;
    (async () => {
      const payload = await buildDragPayload(address, spec, lib, "pel." + site.id + "." + item.id);
      const answered = await service.prepare(item.slug, payload.svg, payload.preview);
      if (current) {
        files.current = answered;
        setPrepared((n) => n + 1);
      }
    })().catch(() => {
      // a code that cannot be prepared simply cannot be dragged
    });
    return () => {
      current = false;
    };
  }, [service, address, spec, lib, site.id, item.id, item.slug]);

  useEffect(() => {
    if (!onAnother) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "n") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onAnother();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onAnother]);

  const dragHandlers: Partial<JSX.HTMLAttributes<HTMLDivElement>> = service
    ? {
        onMouseDown: (e) => {
          if (e.button === 0) press.current = { x: e.clientX, y: e.clientY };
        },
        onMouseMove: (e) => {
          const from = press.current;
          if (!from || (e.buttons & 1) === 0) return;
          if (Math.hypot(e.clientX - from.x, e.clientY - from.y) < dragThreshold) return;
          press.current = null;
          if (files.current) service.start(files.current);
        },
        onMouseUp: () => {
          press.current = null;
        },
        title: t.dragOut,
      }
    : {};

  const copyLink = async () => {
    try {
      await navigator.clipboard.writeText(address);
      toast(t.copied);
    } catch {
      toast(address);
    }
  };

  const download = (save: typeof downloadQrPng) => {
    save(address, spec, lib, item.slug).catch(() => toast(t.errors.default, "error"));
  };

  const footer = (
    <>
      {onAnother && (
        <button type="button" class="qd-btn" onClick={onAnother}>
          <Icon name="plus" size={16} />
          {t.createAnother}
          <kbd>{isMac() ? "⌘N" : "Ctrl+N"}</kbd>
        </button>
      )}
      <button type="button" class="qd-btn qd-btn-primary" onClick={onClose}>
        {t.done}
      </button>
    </>
  );

  return (
    <Sheet title={t.readyTitle} back={t.nav.qrcodes} onClose={onClose} footer={footer}>
      <div class="qd-ready">
        <div class={service ? "qd-ready-art is-draggable" : "qd-ready-art"} {...dragHandlers}>
          {preview ? <img src={preview} alt={t.previewAlt} draggable={false} onDragStart={(e) => e.preventDefault()} /> : <Spinner />}
        </div>
        <div class="qd-ready-text">
          <span class="qd-ready-check">
            <Icon name="check" size={18} />
          </span>
          <h2>{item.name}</h2>
          <p>{service ? t.readyDrag : t.readyText}</p>
          <code>{displayUrl(address)}</code>
          {/* in pairs, so that a row too narrow for the four breaks it in two halves */}
          <div class="qd-ready-actions">
            <span class="qd-ready-pair">
              <button type="button" class="qd-btn" onClick={copyLink}>
                <Icon name="copy" size={16} />
                {t.copy}
              </button>
              <button type="button" class="qd-btn" onClick={() => download(downloadQrPng)}>
                <Icon name="download" size={16} />
                PNG
              </button>
            </span>
            <span class="qd-ready-pair">
              <button type="button" class="qd-btn" onClick={() => download(downloadQrSvg)}>
                <Icon name="download" size={16} />
                SVG
              </button>
              <button
                type="button"
                class="qd-btn qd-btn-ghost"
                onClick={() => {
                  onClose();
                  go("stats", { slug: item.slug });
                }}
              >
                <Icon name="stats" size={16} />
                {t.viewStats}
              </button>
            </span>
          </div>
        </div>
      </div>
    </Sheet>
  );
}
