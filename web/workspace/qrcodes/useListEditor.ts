// The editor the list mounts for a new or an existing code, and what its
// callbacks do: each editor's save reaches the list, but once another editor
// has replaced it, closing it or asking for another changes nothing.

import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { QrCodeItem } from "../../foundation/account/records";
import { useAppContext } from "../../app-shell/appContext";

export type Editing = null | "new" | QrCodeItem;

/** `created`: the editor was mounted for a new code, and this is it. */
export type TakeSaved = (code: QrCodeItem, created: boolean) => void;

export function useListEditor(takeSaved: TakeSaved) {
  const { focus, clearFocus } = useAppContext();
  const [editing, setEditing] = useState<Editing>(null);
  const [generation, setGeneration] = useState(0);
  const editingRef = useRef<Editing>(null);
  editingRef.current = editing;

  // Raised at once (not at the next render), so that a closed editor's late
  // callback can never pass for the current one's.
  const generationRef = useRef(0);
  // what the newest editor was mounted for
  const creatingRef = useRef(false);
  const openEditor = useCallback((target: "new" | QrCodeItem) => {
    // a fresh mount every time: the editor reads its fields only when mounted
    setEditing(target);
    creatingRef.current = target === "new";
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

  const callbacks = useMemo(() => {
    const current = () => generationRef.current === generation;
    // made for each editor as it mounts: what it was mounted for stays its own
    const creating = creatingRef.current;
    return {
      onClose: () => {
        if (current()) setEditing(null);
      },
      onSaved: (code: QrCodeItem, keepOpen?: boolean) => {
        if (!keepOpen && current()) setEditing(null);
        takeSaved(code, creating);
      },
      onAnother: () => {
        if (current()) openEditor("new");
      },
    };
  }, [generation, takeSaved, openEditor]);

  return { editing, generation, openEditor, openNew, callbacks };
}
