// The codes of one site as the list shows them: the newest load's answer with
// the changes made here laid over it, in the order they were made.
//
// A load's answer may predate a change made here: the change is made again on
// it. A change whose request still runs (a switch's PATCH) is made on every
// answer until it settles; once it has settled, it is made only on the answer
// of a load asked before it settled, and forgotten when no such load is left
// (and none made before it still runs). A change that fails is taken away, not
// undone: its request may have reached the service, so the list shows what the
// service last answered.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { QrCodeItem } from "../../foundation/account/records";
import { requestCodes } from "./codesRequest";
import { sortCodes } from "./model";

export type CodesChange = (list: QrCodeItem[]) => QrCodeItem[];

/** A change shown before its request answers. */
export interface RunningChange {
  /** Its request answered: what the answer says replaces what was shown. */
  settle(apply: CodesChange): void;
  /** Its request failed. */
  drop(): void;
}

export interface CodesStore {
  /** The codes, or null until a first load has answered. */
  items: QrCodeItem[] | null;
  /** What the newest load failed with, or null. */
  loadFailure: { error: unknown } | null;
  /** Loads the list again; only the newest load's answer is shown. */
  load(): Promise<void>;
  /** A change whose request has answered. */
  record(apply: CodesChange): void;
  /** A change shown at once, while its request runs. */
  begin(apply: CodesChange): RunningChange;
}

interface Entry {
  apply: CodesChange;
  running: boolean;
  /** When it was made or settled, on the clock that loads start by. */
  at: number;
}

/**
 * The codes of `site`; `early`, when given, is a request of them started
 * before the list was mounted, which its first load takes.
 */
export function useCodesStore(site: string, early: Promise<QrCodeItem[]> | null = null): CodesStore {
  const [items, setItems] = useState<QrCodeItem[] | null>(null);
  const [loadFailure, setLoadFailure] = useState<{ error: unknown } | null>(null);

  const base = useRef<QrCodeItem[] | null>(null);
  const ledger = useRef<Entry[]>([]);
  const clock = useRef(0);
  // the newest load while it runs: the time it was asked
  const running = useRef<{ asked: number } | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const show = useCallback(() => {
    const list = base.current;
    setItems(list && ledger.current.reduce((l, e) => e.apply(l), list));
  }, []);

  // The settled changes at the head of the ledger that no running load was
  // asked before go into the base: nothing will need them again.
  const fold = useCallback(() => {
    const list = base.current;
    if (!list) return;
    const asked = running.current?.asked ?? Infinity;
    let n = 0;
    let folded = list;
    for (const e of ledger.current) {
      if (e.running || e.at > asked) break;
      folded = e.apply(folded);
      n++;
    }
    if (n === 0) return;
    base.current = folded;
    ledger.current = ledger.current.slice(n);
  }, []);

  const firstEarly = useRef(early);
  const load = useCallback(
    async (first = false) => {
      const mine = { asked: ++clock.current };
      running.current = mine;
      const newest = () => alive.current && running.current === mine;
      setLoadFailure(null);
      const taken = first ? firstEarly.current : null;
      firstEarly.current = null;
      try {
        const answer = await (taken ?? requestCodes(site));
        if (!newest()) return;
        running.current = null;
        base.current = sortCodes(answer);
        // the answer holds what had settled before it was asked
        ledger.current = ledger.current.filter((e) => e.running || e.at > mine.asked);
        fold();
        show();
      } catch (error) {
        if (!newest()) return;
        running.current = null;
        fold();
        setLoadFailure({ error });
      }
    },
    [site, fold, show],
  );

  const add = useCallback(
    (entry: Entry) => {
      ledger.current = [...ledger.current, entry];
      fold();
      show();
    },
    [fold, show],
  );

  const record = useCallback((apply: CodesChange) => add({ apply, running: false, at: ++clock.current }), [add]);

  const begin = useCallback(
    (apply: CodesChange): RunningChange => {
      const entry: Entry = { apply, running: true, at: ++clock.current };
      add(entry);
      const replace = (next: Entry | null) => {
        const at = ledger.current.indexOf(entry);
        // the list has gone
        if (at < 0) return;
        const list = [...ledger.current];
        if (next) list[at] = next;
        else list.splice(at, 1);
        ledger.current = list;
        fold();
        show();
      };
      return {
        // in its place: a change made after it stays over it
        settle: (settled) => replace({ apply: settled, running: false, at: ++clock.current }),
        drop: () => replace(null),
      };
    },
    [add, fold, show],
  );

  const reload = useCallback(() => load(), [load]);

  // before the first paint: an early request may have answered already
  useLayoutEffect(() => {
    void load(true);
  }, [load]);

  return useMemo(() => ({ items, loadFailure, load: reload, record, begin }), [items, loadFailure, reload, record, begin]);
}
