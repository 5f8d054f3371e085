// The QR codes of one site: key figures, search, filters, the grid of cards
// with their actions, drag-out, the delete confirmation and the editor.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { memo } from "preact/compat";
import {
  deleteQrCode,
  runQrCodeAction,
  setQrCodeActive,
  type QrCodeAction,
} from "../../foundation/account/endpoints";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { dragOutService, type DragFiles } from "../../foundation/platformAdapter";
import { useAppContext } from "../../app-shell/appContext";
import {
  Card,
  ConfirmModal,
  EmptyState,
  Kpi,
  MenuButton,
  SkeletonPanel,
  Spinner,
  Switch,
  TabPanel,
  displayUrl,
  type MenuItem,
  rovingKeys,
  tabControls,
  tabId,
} from "../../app-shell/kit";
import { buildDragPayload, downloadQrPng, downloadQrSvg, styleOfCode } from "../../qr-design/exports";
import { publicAddress, splitUtm } from "../../qr-design/addresses";
import { requestCodes, takeCodesRequest } from "./codesRequest";
import { ListEditor } from "./editorSlot";
import { useFocusAfterRemoval } from "./focusAfterRemoval";
import { useCardWindow, windowPadding } from "./useCardWindow";
import {
  categoriesOf,
  clickSuppressMs,
  dragGroupId,
  dragKey,
  filterCounts,
  keyFigures,
  mergeCode,
  pastDragThreshold,
  qrFilters,
  sortCodes,
  visibleCodes,
  withSavedCode,
  type QrFilter,
} from "./model";
import "./qrcodes.css";
import { useUniqueId } from "../../foundation/ids";

type Editing = null | "new" | QrCodeItem;

const filterLabel = {
  all: "filterAll",
  active: "filterActive",
  inactive: "filterInactive",
  drafts: "filterDrafts",
  archived: "filterArchived",
} as const;

const actionDone = { publish: "publishedDone", archive: "archivedDone", restore: "restoredDone" } as const;

interface PressPoint {
  key: string;
  x: number;
  y: number;
}

const chipKeys = rovingKeys("horizontal", '[role="tab"]', true);

export function QrCodeList({ site }: { site: SiteDetail }) {
  const { t, toast, errorText } = useI18n();
  const { num } = useFormatters();
  const { go, focus, clearFocus, app } = useAppContext();

  const [items, setItems] = useState<QrCodeItem[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<QrFilter>("all");
  const panel = useUniqueId();
  const [editing, setEditing] = useState<Editing>(null);
  const [generation, setGeneration] = useState(0);
  const [pendingDelete, setPendingDelete] = useState<QrCodeItem | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);

  const itemsRef = useRef<QrCodeItem[] | null>(null);
  itemsRef.current = items;

  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const library = site.library;
  const addressOf = useCallback(
    (code: QrCodeItem) => publicAddress(site.domain ?? "", site.collection?.slug ?? "", code.slug),
    [site.domain, site.collection?.slug],
  );

  // Codes saved before the first list arrived: that answer may predate them.
  const savedEarly = useRef<QrCodeItem[]>([]);

  // Changes made here once their request has answered (a switch, a delete, a
  // save): a reload asked before one of them answers with the older state, so
  // they are made again on its list.
  const changes = useRef<{ serial: number; apply: (list: QrCodeItem[]) => QrCodeItem[] }[]>([]);
  const changeSerial = useRef(0);
  const change = useCallback((apply: (list: QrCodeItem[]) => QrCodeItem[]) => {
    changes.current.push({ serial: ++changeSerial.current, apply });
    setItems((list) => (list ? apply(list) : list));
  }, []);

  // Reloads after actions can overlap; only the newest one's answer counts.
  const loadSerial = useRef(0);
  const load = useCallback(async (first = false) => {
    const serial = ++loadSerial.current;
    const since = changeSerial.current;
    const newest = () => alive.current && serial === loadSerial.current;
    setLoadError(null);
    try {
      const answer = await (first ? takeCodesRequest(site.id) : requestCodes(site.id));
      if (!newest()) return;
      let list = sortCodes(answer);
      for (const code of savedEarly.current) if (!list.some((c) => c.id === code.id)) list = withSavedCode(list, code);
      savedEarly.current = [];
      changes.current = changes.current.filter((c) => c.serial > since);
      for (const c of changes.current) list = c.apply(list);
      setItems(list);
    } catch (error) {
      if (newest()) setLoadError(errorText(error));
    }
  }, [site.id, errorText]);

  // before the first paint: the page may have started the request already
  useLayoutEffect(() => {
    void load(true);
  }, [load]);

  // ---- editor hand-off ----

  const editingRef = useRef<Editing>(null);
  editingRef.current = editing;

  // Raised at once (not at the next render), so that a closed editor's late
  // callback can never pass for the current one's.
  const generationRef = useRef(0);
  const openEditor = useCallback((target: "new" | QrCodeItem) => {
    // a fresh mount every time: the editor reads its fields only when mounted
    setEditing(target);
    setGeneration(++generationRef.current);
  }, []);

  const openNew = useCallback(() => {
    if (editingRef.current === "new") return;
    openEditor("new");
  }, [openEditor]);

  useEffect(() => {
    if (focus && "create" in focus && focus.create) {
      clearFocus();
      openNew();
    }
    // the focus is read once per change; clearFocus changes with it
  }, [focus]);

  const takeSaved = useCallback((code: QrCodeItem) => {
    if (itemsRef.current === null) savedEarly.current = [...savedEarly.current.filter((c) => c.id !== code.id), code];
    change((list) => withSavedCode(list, code));
  }, [change]);

  // Each editor's callbacks: once another editor has replaced it, a save that
  // it still reports only updates the list, and closing it changes nothing.
  const editorCallbacks = useMemo(() => {
    const current = () => generationRef.current === generation;
    return {
      onClose: () => {
        if (current()) setEditing(null);
      },
      onSaved: (code: QrCodeItem, keepOpen?: boolean) => {
        if (!keepOpen && current()) setEditing(null);
        takeSaved(code);
      },
      onAnother: () => {
        if (current()) openEditor("new");
      },
    };
  }, [generation, takeSaved, openEditor]);

  // ---- actions ----

  const merge = (code: QrCodeItem) => setItems((list) => (list ? mergeCode(list, code) : list));

  const toggle = async (code: QrCodeItem) => {
    const next = !code.active;
    setBusyId(code.id);
    merge({ ...code, active: next });
    try {
      const { item } = await setQrCodeActive(site.id, code.id, next);
      change((list) => mergeCode(list, item));
      toast(item.active ? t.activated : t.deactivated);
    } catch (error) {
      change((list) => mergeCode(list, code));
      toast(errorText(error), "error");
    } finally {
      setBusyId(null);
    }
  };

  const runAction = async (code: QrCodeItem, action: QrCodeAction) => {
    setBusyId(code.id);
    try {
      await runQrCodeAction(site.id, code.id, action);
      toast(t[actionDone[action]]);
      await load();
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusyId(null);
    }
  };

  const confirmDelete = async (code: QrCodeItem) => {
    setBusyId(code.id);
    try {
      await deleteQrCode(site.id, code.id);
      change((list) => list.filter((c) => c.id !== code.id));
      toast(t.deleted);
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusyId(null);
      setPendingDelete(null);
    }
  };

  const download = async (code: QrCodeItem, kind: "png" | "svg") => {
    try {
      const { spec } = styleOfCode(code, library);
      const save = kind === "png" ? downloadQrPng : downloadQrSvg;
      await save(addressOf(code), spec, library, code.slug);
    } catch {
      toast(t.errors.default, "error");
    }
  };

  const copyLink = async (code: QrCodeItem) => {
    const address = addressOf(code);
    try {
      await navigator.clipboard.writeText(address);
      toast(t.copied);
    } catch {
      // the user can still read it
      toast(address);
    }
  };

  const openStats = (code: QrCodeItem) => go("stats", { slug: code.slug });

  // ---- drag-out ----

  const drag = useMemo(() => dragOutService(), []);
  const prepared = useRef(new Map<string, DragFiles>());
  const preparing = useRef(new Set<string>());
  const press = useRef<PressPoint | null>(null);
  const suppressClick = useRef(false);

  const prepareDrag = async (code: QrCodeItem) => {
    if (!drag) return;
    const key = dragKey(code);
    if (prepared.current.has(key) || preparing.current.has(key)) return;
    preparing.current.add(key);
    try {
      const { spec } = styleOfCode(code, library);
      const payload = await buildDragPayload(addressOf(code), spec, library, dragGroupId(site.id, code.id));
      const files = await drag.prepare(code.slug, payload.svg, payload.preview);
      prepared.current.set(key, files);
    } catch {
      // the code simply cannot be dragged until a later entry prepares it
    } finally {
      preparing.current.delete(key);
    }
  };

  const dragHandlers = (code: QrCodeItem): JSX.HTMLAttributes<HTMLLIElement> => {
    if (!drag) return {};
    return {
      onPointerEnter: () => void prepareDrag(code),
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

  // One object for the list's life, each calling the newest render's handler:
  // cards need not be drawn again because the list was.
  const handlers = { openEditor, copyLink, openStats, toggle, runAction, download, setPendingDelete };
  const latest = useRef(handlers);
  latest.current = handlers;
  const cardActions = useMemo<CardActions>(
    () => ({
      edit: (code) => latest.current.openEditor(code),
      copy: (code) => void latest.current.copyLink(code),
      stats: (code) => latest.current.openStats(code),
      toggle: (code) => void latest.current.toggle(code),
      run: (code, action) => void latest.current.runAction(code, action),
      download: (code, kind) => void latest.current.download(code, kind),
      remove: (code) => latest.current.setPendingDelete(code),
    }),
    [],
  );

  // ---- derived ----

  const counts = useMemo(() => (items ? filterCounts(items) : null), [items]);
  const visible = useMemo(() => (items ? visibleCodes(items, filter, query) : []), [items, filter, query]);
  const categories = useMemo(() => (items ? categoriesOf(items) : []), [items]);
  const figures = useMemo(() => (items ? keyFigures(items) : null), [items]);
  const grid = useRef<HTMLUListElement>(null);
  const visibleIds = useMemo(() => visible.map((c) => c.id), [visible]);
  const drawn = useCardWindow(visibleIds, grid);
  useFocusAfterRemoval(visibleIds);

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
          <button type="button" class="qd-btn" onClick={() => void load()}>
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
        class={["qd-qcard", !code.active && "is-off", busyId === code.id && "is-busy", drag && "is-draggable"].filter(Boolean).join(" ")}
        data-id={code.id}
        aria-posinset={index + 1}
        aria-setsize={visible.length}
        {...dragHandlers(code)}
      >
        <QrCardContent code={code} address={addressOf(code)} busy={busyId === code.id} draggable={!!drag} actions={cardActions} />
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
          onClose={() => setPendingDelete(null)}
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
          onClose={editorCallbacks.onClose}
          onSaved={editorCallbacks.onSaved}
          onAnother={editorCallbacks.onAnother}
        />
      )}
    </div>
  );
}

interface CardActions {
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
}

/** What a card's list item holds. */
const QrCardContent = memo(function QrCardContent({ code, address, busy, draggable, actions }: QrCardProps) {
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
  const controlFocused = useRef(false);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (controlFocused.current && (!active || active === document.body || !active.isConnected))
      controlBox.current?.querySelector<HTMLElement>("button")?.focus();
  }, [code.isDraft]);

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
          <span
            class="qd-qcard-control"
            ref={controlBox}
            onFocusIn={() => (controlFocused.current = true)}
            onFocusOut={(e) => (controlFocused.current = !!e.relatedTarget && !!controlBox.current?.contains(e.relatedTarget as Node))}
          >
            {control}
          </span>
          <MenuButton label={t.edit} items={menu} />
        </div>
      </div>
    </>
  );
});
