// Dialogs and full-height sheets. Both render into the document body inside a
// `qd-root-layer`, so they carry the dashboard's tokens outside its tree.

import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import { Icon } from "../../foundation/icons";
import { useI18n } from "../../foundation/i18n";
import { cx, Spinner } from "./basics";
import { useModalFocus } from "./focus";
import { useUniqueId } from "../../foundation/ids";

// Layers may open over each other and close in any order: the body's own
// overflow is taken when the first opens and given back when the last goes.
let openLayers = 0;
let savedOverflow = "";

function lockBodyScroll(): () => void {
  if (openLayers === 0) savedOverflow = document.body.style.overflow;
  openLayers++;
  document.body.style.overflow = "hidden";
  let released = false;
  return () => {
    if (released) return;
    released = true;
    openLayers--;
    if (openLayers === 0) document.body.style.overflow = savedOverflow;
  };
}

// Each open layer listens by itself, so one Escape reaches all of them.
function useLayer(onClose: () => void) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const release = lockBodyScroll();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      release();
    };
  }, []);
}

const FIELDS = "input, select, textarea, button";

/**
 * Where the focus goes when a layer opens: the first field or button other
 * than the layer's own close or back button (the first field of a form, the
 * first footer button of a confirmation).
 */
function firstField(root: HTMLElement): HTMLElement | null {
  return (
    Array.from(root.querySelectorAll<HTMLElement>(FIELDS)).find(
      (el) =>
        !el.classList.contains("qd-modal-x") &&
        !el.classList.contains("qd-crumb-back") &&
        !(el as HTMLInputElement).disabled &&
        !(el instanceof HTMLInputElement && el.type === "hidden"),
    ) ?? null
  );
}

export interface ModalProps {
  title: ComponentChildren;
  children?: ComponentChildren;
  onClose: () => void;
  footer?: ComponentChildren;
  wide?: boolean;
}

export function Modal({ title, children, onClose, footer, wide }: ModalProps) {
  const { t } = useI18n();
  const titleId = useUniqueId();
  const dialog = useRef<HTMLDivElement>(null);
  useLayer(onClose);
  useModalFocus(dialog, firstField);

  return createPortal(
    <div
      class="qd-root-layer qd-modal-backdrop"
      // a press that starts inside the dialog must not close it, wherever it ends
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        class={cx("qd-modal", wide && "qd-modal-wide")}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div class="qd-modal-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" class="qd-icon-btn qd-modal-x" aria-label={t.close} onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div class="qd-modal-body">{children}</div>
        {footer !== undefined && footer !== null && footer !== false && <div class="qd-modal-foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

export interface ConfirmModalProps {
  title: ComponentChildren;
  /** What the danger button says. */
  confirmLabel: ComponentChildren;
  onConfirm: () => void;
  onClose: () => void;
  /** Turns the danger button off, e.g. while the action runs. */
  disabled?: boolean;
  /** Shows a spinner in the danger button while the action runs. */
  busy?: boolean;
  children?: ComponentChildren;
}

/** A dialog that asks before something that cannot be undone: Cancel, then the danger button. */
export function ConfirmModal({ title, confirmLabel, onConfirm, onClose, disabled, busy, children }: ConfirmModalProps) {
  const { t } = useI18n();
  return (
    <Modal
      title={title}
      onClose={onClose}
      footer={
        <>
          <button type="button" class="qd-btn" onClick={onClose}>
            {t.cancel}
          </button>
          <button type="button" class="qd-btn qd-btn-danger" disabled={disabled} onClick={() => onConfirm()}>
            {busy && <Spinner size={16} />}
            {confirmLabel}
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}

export interface SheetProps {
  title: ComponentChildren;
  back?: string;
  children?: ComponentChildren;
  onClose: () => void;
  footer?: ComponentChildren;
  aside?: ComponentChildren;
}

export function Sheet({ title, back, children, onClose, footer, aside }: SheetProps) {
  const { t } = useI18n();
  const sheet = useRef<HTMLDivElement>(null);
  useLayer(onClose);
  useModalFocus(sheet, firstField);
  const hasAside = aside !== undefined && aside !== null && aside !== false;
  return createPortal(
    <div class="qd-root-layer qd-sheet-layer">
      <div
        ref={sheet}
        class="qd-sheet"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label={typeof title === "string" ? title : undefined}
      >
        <div class="qd-sheet-head">
          <div class="qd-sheet-crumbs">
            {back !== undefined && back !== null && back !== "" && (
              <>
                <button type="button" class="qd-crumb-back" onClick={onClose}>
                  <Icon name="back" size={16} />
                  <span>{back}</span>
                </button>
                <span class="qd-crumb-sep" aria-hidden="true">
                  /
                </span>
              </>
            )}
            <h2>{title}</h2>
          </div>
          <div class="qd-sheet-esc">
            <kbd>Esc</kbd>
            <span>{t.close}</span>
          </div>
        </div>
        <div class={cx("qd-sheet-main", hasAside && "has-aside")}>
          <div class="qd-sheet-body">{children}</div>
          {hasAside && <aside class="qd-sheet-aside">{aside}</aside>}
        </div>
        {footer !== undefined && footer !== null && footer !== false && <div class="qd-actionbar">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
