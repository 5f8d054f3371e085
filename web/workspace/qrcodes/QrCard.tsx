// One card of the codes list: its picture, name, addresses, scans and the
// code's own actions.

import { useLayoutEffect, useRef } from "preact/hooks";
import { memo } from "preact/compat";
import type { QrCodeAction } from "../../foundation/account/endpoints";
import type { QrCodeItem } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { MenuButton, Spinner, Switch, displayUrl, type MenuItem } from "../../app-shell/kit";
import { splitUtm } from "../../qr-design/addresses";
import type { ListFocus } from "./useListFocus";

export interface CardActions {
  edit: (code: QrCodeItem) => void;
  copy: (code: QrCodeItem) => void;
  stats: (code: QrCodeItem) => void;
  toggle: (code: QrCodeItem) => void;
  run: (code: QrCodeItem, action: QrCodeAction) => void;
  download: (code: QrCodeItem, kind: "png" | "svg") => void;
  remove: (code: QrCodeItem) => void;
}

interface QrCardProps {
  code: QrCodeItem;
  address: string;
  busy: boolean;
  draggable: boolean;
  actions: CardActions;
  focus: ListFocus;
}

/** What a card's list item holds. */
export const QrCardContent = memo(function QrCardContent({ code, address, busy, draggable, actions, focus }: QrCardProps) {
  const { t } = useI18n();
  const { num } = useFormatters();
  const destination = splitUtm(code.destinationUrl ?? "").address;

  // while an action runs its control stays, so the focus stays on it
  let control = null;
  if (code.isDraft && !code.isArchived)
    control = (
      <button
        type="button"
        class="qd-btn qd-btn-small qd-btn-warn"
        aria-disabled={busy ? "true" : undefined}
        onClick={busy ? undefined : () => actions.run(code, "publish")}
      >
        {busy && <Spinner size={14} />}
        {t.publish}
      </button>
    );
  else if (!code.isArchived) control = <Switch on={code.active} onChange={() => actions.toggle(code)} label={t.colStatus} busy={busy} />;
  else if (busy) control = <Spinner />;

  // Publish turns into the switch: the focus goes on to it
  const controlBox = useRef<HTMLSpanElement>(null);
  const shownControl = useRef<Element | null>(null);
  useLayoutEffect(() => {
    const was = shownControl.current;
    const now = controlBox.current?.querySelector<HTMLElement>("button") ?? null;
    shownControl.current = now;
    if (now && was && now !== was && focus.element() === was && focus.leftToNowhere()) now.focus();
  });

  // made when the menu opens, not with every card
  const menu = () => [
    { label: t.edit, icon: "qr", onClick: () => actions.edit(code) },
    { label: t.viewStats, icon: "stats", onClick: () => actions.stats(code) },
    { label: t.copy, icon: "copy", onClick: () => actions.copy(code) },
    { label: t.downloadPng, icon: "download", onClick: () => actions.download(code, "png") },
    { label: t.downloadSvg, icon: "download", onClick: () => actions.download(code, "svg") },
    code.isArchived
      ? { label: t.restore, icon: "check", onClick: () => actions.run(code, "restore") }
      : { label: t.archive, icon: "card", onClick: () => actions.run(code, "archive") },
    { label: t.delete, icon: "close", danger: true, onClick: () => actions.remove(code) },
  ] satisfies MenuItem[];

  return (
    <>
      <button type="button" class="qd-qcard-art" aria-label={t.edit} title={draggable ? t.dragOut : t.edit} onClick={() => actions.edit(code)}>
        {code.qrImageUrl ? (
          // lazy before the address: set the other way round, the engine asks for the picture at once
          <img loading="lazy" src={code.qrImageUrl} alt="" draggable={false} />
        ) : (
          <Icon name="qr" size={40} />
        )}
      </button>
      <button type="button" class="qd-qcard-copy qd-icon-btn" title={t.copy} aria-label={t.copy} onClick={() => actions.copy(code)}>
        <Icon name="copy" size={16} />
      </button>
      <div class="qd-qcard-body">
        <strong class="qd-qcard-title" title={code.name}>
          {code.name}
        </strong>
        <div class="qd-qcard-pills">
          {code.isDraft && <span class="qd-pill qd-pill-warn">{t.draft}</span>}
          {code.isArchived && <span class="qd-pill">{t.archived}</span>}
          {code.category && <span class="qd-pill qd-pill-soft">{code.category}</span>}
        </div>
        <div class="qd-qcard-url">{displayUrl(address)}</div>
        <div class="qd-qcard-dest" title={destination}>
          {"→ " + displayUrl(destination)}
        </div>
      </div>
      <div class="qd-qcard-foot">
        <button type="button" class="qd-qcard-scans" title={t.viewStats} onClick={() => actions.stats(code)}>
          <Icon name="stats" size={14} />
          <strong>{num(code.scans?.total ?? 0)}</strong>
          <span>{t.colScans}</span>
        </button>
        <div class="qd-qr-actions">
          <span class="qd-qcard-control" ref={controlBox}>
            {control}
          </span>
          <MenuButton label={t.edit} items={menu} />
        </div>
      </div>
    </>
  );
});
