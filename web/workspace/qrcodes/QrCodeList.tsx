// The QR codes of one site: key figures, search, filters, the grid of cards
// with their actions, drag-out, the delete confirmation and the editor. The
// codes themselves are the store's; this draws them and wires the parts.

import { useCallback, useMemo, useRef, useState } from "preact/hooks";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../../app-shell/appContext";
import { Card, ConfirmModal, EmptyState, Kpi, SkeletonPanel, TabPanel, rovingKeys, tabControls, tabId } from "../../app-shell/kit";
import { publicAddress } from "../../qr-design/addresses";
import { useUniqueId } from "../../foundation/ids";
import { ListEditor } from "./editorSlot";
import { useFocusAfterRemoval } from "./focusAfterRemoval";
import { QrCardContent } from "./QrCard";
import { useCardActions } from "./useCardActions";
import { useCardWindow, windowPadding } from "./useCardWindow";
import { useCodesStore, type EarlyCodes } from "./useCodesStore";
import { useDragOut } from "./useDragOut";
import { useListEditor } from "./useListEditor";
import { useListFocus } from "./useListFocus";
import { categoriesOf, filterCounts, keyFigures, qrFilters, visibleCodes, mergeCode, type QrFilter } from "./model";
import "./qrcodes.css";

const filterLabel = {
  all: "filterAll",
  active: "filterActive",
  inactive: "filterInactive",
  drafts: "filterDrafts",
  archived: "filterArchived",
} as const;

const chipKeys = rovingKeys("horizontal", '[role="tab"]', true);
const noCards: readonly string[] = [];

interface QrCodeListProps {
  site: SiteDetail;
  /** The site's codes asked for before the list was mounted, taken by its first load. */
  early?: EarlyCodes | null;
}

export function QrCodeList({ site, early = null }: QrCodeListProps) {
  const { t, errorText } = useI18n();
  const { num } = useFormatters();
  const { app } = useAppContext();
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<QrFilter>("all");
  const panel = useUniqueId();

  const store = useCodesStore(site.id, early);
  const { items, record } = store;
  const loadError = store.loadFailure && errorText(store.loadFailure.error);

  const addressOf = useCallback(
    (code: QrCodeItem) => publicAddress(site.domain ?? "", site.collection?.slug ?? "", code.slug),
    [site.domain, site.collection?.slug],
  );
  const { created } = store;
  // an edit's answer for a code no longer in the list changes nothing: only a creation adds a card
  const takeSaved = useCallback(
    (code: QrCodeItem, isNew: boolean) => (isNew ? created(code) : record((list) => mergeCode(list, code))),
    [created, record],
  );
  const editor = useListEditor(takeSaved);
  const { editing, generation, openNew } = editor;
  const { actions, busyId, pendingDelete, closeDelete, confirmDelete } = useCardActions({
    site,
    store,
    addressOf,
    openEditor: editor.openEditor,
  });
  const drag = useDragOut(site, addressOf);

  const counts = useMemo(() => (items ? filterCounts(items) : null), [items]);
  const visible = useMemo(() => (items ? visibleCodes(items, filter, query) : []), [items, filter, query]);
  const categories = useMemo(() => (items ? categoriesOf(items) : []), [items]);
  const figures = useMemo(() => (items ? keyFigures(items) : null), [items]);
  const grid = useRef<HTMLUListElement>(null);
  const focus = useListFocus(grid);
  const visibleIds = useMemo(() => visible.map((c) => c.id), [visible]);
  const drawn = useCardWindow(visibleIds, grid, focus);
  // a failed reload takes the whole grid away, the focused card with it
  useFocusAfterRemoval(loadError === null ? visibleIds : noCards, focus);

  // A first load that failed has no figures to wait for.
  const figure = (key: "active" | "scans30" | "scansTotal") =>
    figures ? num(figures[key]) : loadError !== null ? "—" : null;

  const newButton = (
    <button type="button" class="qd-btn qd-btn-primary" onClick={openNew}>
      <Icon name="plus" size={16} />
      <span>{t.newQr}</span>
    </button>
  );

  let content;
  if (loadError !== null) {
    content = (
      <EmptyState
        icon="alert"
        title={loadError}
        action={
          <button type="button" class="qd-btn" onClick={() => void store.load()}>
            {t.retry}
          </button>
        }
      />
    );
  } else if (items === null) {
    content = <SkeletonPanel kind="qrgrid" />;
  } else if (visible.length === 0) {
    content = items.length > 0 ? <EmptyState title={t.noMatch} /> : <EmptyState title={t.noQr} action={newButton} />;
  } else {
    // Only the list item's own attributes (its place in the whole list, most of which is not
    // drawn) change with the list: the card's content is drawn again only for its own changes.
    const cardAt = (code: QrCodeItem, index: number) => (
      <li
        key={code.id}
        class={["qd-qcard", !code.active && "is-off", busyId === code.id && "is-busy", drag.draggable && "is-draggable"].filter(Boolean).join(" ")}
        data-id={code.id}
        aria-posinset={index + 1}
        aria-setsize={visible.length}
        {...drag.handlers(code)}
      >
        <QrCardContent
          code={code}
          address={addressOf(code)}
          busy={busyId === code.id}
          draggable={drag.draggable}
          actions={actions}
          focus={focus}
        />
      </li>
    );
    const cards = (from: number, to: number) => visible.slice(from, to).map((code, i) => cardAt(code, from + i));
    const { apart } = drawn;
    const between = apart && <li key="between" class="qd-qr-between" aria-hidden="true" style={{ height: apart.between + "px" }} />;
    content = (
      <ul class="qd-qr-grid" role="list" ref={grid} style={windowPadding(drawn)}>
        {/* one array, so that a card moving between the window and the rows apart stays the same element */}
        {!apart
          ? cards(drawn.start, drawn.end)
          : apart.start < drawn.start
            ? [...cards(apart.start, apart.end), between, ...cards(drawn.start, drawn.end)]
            : [...cards(drawn.start, drawn.end), between, ...cards(apart.start, apart.end)]}
      </ul>
    );
  }

  return (
    <div class="qd-qr-list">
      <div class="qd-kpis qd-kpis-3 qd-qr-kpis">
        <Kpi label={t.kpiActive} value={figure("active")} />
        <Kpi label={t.kpiScans30} value={figure("scans30")} />
        <Kpi label={t.kpiScansTotal} value={figure("scansTotal")} />
      </div>

      <Card className="qd-card-flush">
        <div class="qd-toolbar">
          <label class="qd-search">
            <Icon name="search" size={16} />
            <input
              type="search"
              placeholder={t.search}
              aria-label={t.search}
              value={query}
              onInput={(e) => setQuery(e.currentTarget.value)}
            />
          </label>
          {newButton}
        </div>
        <div class="qd-chips" role="tablist" onKeyDown={chipKeys}>
          {qrFilters.map((f) => (
            <button
              key={f}
              id={tabId(panel, f)}
              type="button"
              role="tab"
              aria-selected={filter === f ? "true" : "false"}
              aria-controls={tabControls(filter === f, panel)}
              tabIndex={filter === f ? 0 : -1}
              class={"qd-chip" + (filter === f ? " is-on" : "")}
              onClick={() => setFilter(f)}
            >
              {t[filterLabel[f]]}
              <em>{counts ? num(counts[f]) : ""}</em>
            </button>
          ))}
        </div>
      </Card>

      <TabPanel id={panel} tab={filter}>
        {content}
      </TabPanel>

      {pendingDelete && (
        <ConfirmModal
          title={t.deleteTitle(pendingDelete.name)}
          confirmLabel={t.delete}
          onConfirm={() => void confirmDelete(pendingDelete)}
          onClose={closeDelete}
          disabled={busyId === pendingDelete.id}
        >
          <p class="qd-muted">{t.deleteText}</p>
        </ConfirmModal>
      )}

      {editing !== null && (
        <ListEditor
          key={generation}
          site={site}
          item={editing === "new" ? null : editing}
          categories={categories}
          app={app}
          onClose={editor.callbacks.onClose}
          onSaved={editor.callbacks.onSaved}
          onAnother={editor.callbacks.onAnother}
        />
      )}
    </div>
  );
}
