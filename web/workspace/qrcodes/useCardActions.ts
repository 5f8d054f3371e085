// What a card's buttons and menu do, with the one busy mark of the list and
// the delete that waits for its confirmation.

import { useMemo, useRef, useState } from "preact/hooks";
import { deleteQrCode, runQrCodeAction, setQrCodeActive, type QrCodeAction } from "../../foundation/account/endpoints";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { useAppContext } from "../../app-shell/appContext";
import { downloadQrPng, downloadQrSvg, styleOfCode } from "../../qr-design/exports";
import type { CardActions } from "./QrCard";
import type { CodesStore, RunningChange } from "./useCodesStore";
import { mergeCode } from "./model";

const actionDone = { publish: "publishedDone", archive: "archivedDone", restore: "restoredDone" } as const;

/** A code's switch while its PATCH runs: the state its card shows, and the press shown over the answer to come. */
interface Write {
  wanted: boolean;
  wish: RunningChange | null;
}

interface Wiring {
  site: SiteDetail;
  store: Pick<CodesStore, "load" | "record" | "begin" | "holds">;
  addressOf: (code: QrCodeItem) => string;
  openEditor: (code: QrCodeItem) => void;
}

export function useCardActions({ site, store, addressOf, openEditor }: Wiring) {
  const { t, toast, errorText } = useI18n();
  const { go } = useAppContext();
  const [busyId, setBusyId] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<QrCodeItem | null>(null);
  const { load, record, begin, holds } = store;
  // the switches whose PATCH runs, by code
  const writes = useRef(new Map<string, Write>()).current;
  const { id: siteId, library } = site;

  // One object while these stay the same: cards are not drawn again because the list was.
  const actions = useMemo<CardActions>(() => {
    // One PATCH at a time per code, so the service takes a code's switches in
    // the order they were pressed and every answer is the newest one of its code.
    const activeAs = (id: string, active: boolean) => (list: QrCodeItem[]) =>
      list.map((c) => (c.id === id && c.active !== active ? { ...c, active } : c));

    const toggle = (code: QrCodeItem) => {
      const write = writes.get(code.id);
      if (!write) return void send(code.id, !code.active);
      // pressed while its PATCH runs: shown at once, sent once that one answers
      const wanted = !write.wanted;
      const wish = begin(activeAs(code.id, wanted));
      write.wish?.drop();
      write.wish = wish;
      write.wanted = wanted;
    };

    const send = async (id: string, first: boolean) => {
      const write: Write = { wanted: first, wish: null };
      let shown: RunningChange | null = null;
      writes.set(id, write);
      setBusyId(id);
      try {
        // shown at once, and over any answer that comes while the request runs
        shown = begin(activeAs(id, first));
        for (let active = first; ; active = write.wanted) {
          const { item } = await setQrCodeActive(siteId, id, active);
          shown.settle((list) => mergeCode(list, item));
          const wish = write.wish;
          write.wish = null;
          if (!wish || write.wanted === item.active || !holds(id)) {
            wish?.drop();
            // the card now shows this answer
            toast(item.active ? t.activated : t.deactivated);
            return;
          }
          // a later press differs from the answer: it is sent now, still shown meanwhile
          shown = wish;
        }
      } catch (error) {
        // the request may have reached the service: what a load answers stands
        shown?.drop();
        write.wish?.drop();
        toast(errorText(error), "error");
      } finally {
        writes.delete(id);
        setBusyId(null);
      }
    };

    const run = async (code: QrCodeItem, action: QrCodeAction) => {
      setBusyId(code.id);
      try {
        await runQrCodeAction(siteId, code.id, action);
        toast(t[actionDone[action]]);
        await load();
      } catch (error) {
        toast(errorText(error), "error");
      } finally {
        setBusyId(null);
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

    const copy = async (code: QrCodeItem) => {
      const address = addressOf(code);
      try {
        await navigator.clipboard.writeText(address);
        toast(t.copied);
      } catch {
        // the user can still read it
        toast(address);
      }
    };

    return {
      edit: openEditor,
      copy: (code) => void copy(code),
      stats: (code) => go("stats", { slug: code.slug }),
      toggle,
      run: (code, action) => void run(code, action),
      download: (code, kind) => void download(code, kind),
      remove: setPendingDelete,
    };
  }, [siteId, library, addressOf, openEditor, load, begin, holds, writes, t, toast, errorText, go]);

  const confirmDelete = async (code: QrCodeItem) => {
    setBusyId(code.id);
    try {
      await deleteQrCode(siteId, code.id);
      record((list) => list.filter((c) => c.id !== code.id));
      toast(t.deleted);
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusyId(null);
      setPendingDelete(null);
    }
  };

  return { actions, busyId, pendingDelete, closeDelete: () => setPendingDelete(null), confirmDelete };
}
