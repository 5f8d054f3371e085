// What a card's buttons and menu do, with the one busy mark of the list and
// the delete that waits for its confirmation.

import { useMemo, useState } from "preact/hooks";
import { deleteQrCode, runQrCodeAction, setQrCodeActive, type QrCodeAction } from "../../foundation/account/endpoints";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { useAppContext } from "../../app-shell/appContext";
import { downloadQrPng, downloadQrSvg, styleOfCode } from "../../qr-design/exports";
import type { CardActions } from "./QrCard";
import type { CodesStore } from "./useCodesStore";
import { mergeCode } from "./model";

const actionDone = { publish: "publishedDone", archive: "archivedDone", restore: "restoredDone" } as const;

interface Wiring {
  site: SiteDetail;
  store: Pick<CodesStore, "load" | "record" | "begin">;
  addressOf: (code: QrCodeItem) => string;
  openEditor: (code: QrCodeItem) => void;
}

export function useCardActions({ site, store, addressOf, openEditor }: Wiring) {
  const { t, toast, errorText } = useI18n();
  const { go } = useAppContext();
  const [busyId, setBusyId] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<QrCodeItem | null>(null);
  const { load, record, begin } = store;
  const { id: siteId, library } = site;

  // One object while these stay the same: cards are not drawn again because the list was.
  const actions = useMemo<CardActions>(() => {
    const toggle = async (code: QrCodeItem) => {
      const next = !code.active;
      setBusyId(code.id);
      // shown at once, and over any answer that comes while the request runs
      const change = begin((list) => list.map((c) => (c.id === code.id ? { ...c, active: next } : c)));
      try {
        const { item } = await setQrCodeActive(siteId, code.id, next);
        change.settle((list) => mergeCode(list, item));
        toast(item.active ? t.activated : t.deactivated);
      } catch (error) {
        // the request may have reached the service: what a load answers stands
        change.drop();
        toast(errorText(error), "error");
      } finally {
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
      toggle: (code) => void toggle(code),
      run: (code, action) => void run(code, action),
      download: (code, kind) => void download(code, kind),
      remove: setPendingDelete,
    };
  }, [siteId, library, addressOf, openEditor, load, begin, t, toast, errorText, go]);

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
