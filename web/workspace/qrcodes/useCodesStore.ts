// The codes of one site as the list shows them: the newest load's answer with
// the changes made here laid over it, in the order they were made.
//
// A load's answer may predate a change made here: the change is made again on
// it. A change whose request still runs (a switch's PATCH) is made on every
// answer until it settles; once it has settled, it is made only on the answer
// of a load asked before it settled, and forgotten when no such load is left
// (and none made before it still runs). A change that fails is taken away, not
// undone: its request may have reached the service, so the list shows what the
// service last answered. A change that throws is never taken in: the list
// stays as it was and the caller hears of it.
//
// The service keeps its codes as items of a CMS collection, whose list can lag
// behind its own creations: a code created here stays in the list, as the list
// last showed it, over answers that do not hold it yet, for a bounded time.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { QrCodeItem } from "../../foundation/account/records";
import { requestCodes } from "./codesRequest";
import { sortCodes, withCreatedCode } from "./model";

export type CodesChange = (list: QrCodeItem[]) => QrCodeItem[];

/** A change shown before its request answers. */
export interface RunningChange {
  /** Its request answered: what the answer says replaces what was shown. Throws, changing nothing, if `apply` does. */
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
  /** A change whose request has answered. Throws, changing nothing, if `apply` does. */
  record(apply: CodesChange): void;
  /** A change shown at once, while its request runs. Throws, changing nothing, if `apply` does. */
  begin(apply: CodesChange): RunningChange;
  /** A code the service has just created: first in the list, and kept there until an answer holds it. */
  created(code: QrCodeItem): void;
  /** Whether the list as shown holds this code. */
  holds(id: string): boolean;
}

/** Hands its request to the first load of the list that takes it, if any. */
export interface EarlyCodes {
  take(): Promise<QrCodeItem[]> | null;
}

/** How long a created code outlasts answers that lack it. */
export const createdKeptMs = 60_000;

interface Entry {
  apply: CodesChange;
  running: boolean;
  /** When it was made or settled, on the clock that loads start by. */
  at: number;
}

/**
 * The codes of `site`; `early`, when given, hands over a request of them
 * started before the list was mounted, which its first load takes.
 */
export function useCodesStore(site: string, early: EarlyCodes | null = null): CodesStore {
  const [items, setItems] = useState<QrCodeItem[] | null>(null);
  const [loadFailure, setLoadFailure] = useState<{ error: unknown } | null>(null);

  const base = useRef<QrCodeItem[] | null>(null);
  const ledger = useRef<Entry[]>([]);
  const shown = useRef<QrCodeItem[] | null>(null);
  // created codes no answer has held yet: until when each is kept
  const fresh = useRef(new Map<string, number>());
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

  // Works out the list from a base and a ledger; they become the store's only
  // once that has succeeded. The settled changes at the head of the ledger that
  // no running load was asked before go into the base: nothing needs them again.
  const commit = useCallback((nextBase: QrCodeItem[] | null, nextLedger: Entry[]) => {
    let folded = nextBase;
    let rest = nextLedger;
    if (folded) {
      const asked = running.current?.asked ?? Infinity;
      let n = 0;
      for (const e of nextLedger) {
        if (e.running || e.at > asked) break;
        folded = e.apply(folded);
        n++;
      }
      rest = nextLedger.slice(n);
    }
    const list = folded && rest.reduce((l, e) => e.apply(l), folded);
    base.current = folded;
    ledger.current = rest;
    shown.current = list;
    setItems(list);
  }, []);

  // The created codes that an answer does not hold yet, as the list shows them
  // now (a code deleted here meanwhile is not brought back).
  const keptOver = useCallback((answer: QrCodeItem[]) => {
    const now = Date.now();
    const kept: QrCodeItem[] = [];
    for (const [id, until] of fresh.current) {
      if (now > until || answer.some((c) => c.id === id)) {
        fresh.current.delete(id);
        continue;
      }
      const last = shown.current?.find((c) => c.id === id);
      if (last) kept.push(last);
    }
    return kept;
  }, []);

  const firstEarly = useRef(early);
  const load = useCallback(
    async (first = false) => {
      const mine = { asked: ++clock.current };
      running.current = mine;
      const newest = () => alive.current && running.current === mine;
      setLoadFailure(null);
      const taken = first ? (firstEarly.current?.take() ?? null) : null;
      firstEarly.current = null;
      try {
        const answer = sortCodes(await (taken ?? requestCodes(site)));
        if (!newest()) return;
        running.current = null;
        // the answer holds what had settled before it was asked
        commit(
          [...keptOver(answer), ...answer],
          ledger.current.filter((e) => e.running || e.at > mine.asked),
        );
      } catch (error) {
        if (!newest()) return;
        running.current = null;
        commit(base.current, ledger.current);
        setLoadFailure({ error });
      }
    },
    [site, commit, keptOver],
  );

  const add = useCallback((entry: Entry) => commit(base.current, [...ledger.current, entry]), [commit]);

  const record = useCallback((apply: CodesChange) => add({ apply, running: false, at: ++clock.current }), [add]);

  const begin = useCallback(
    (apply: CodesChange): RunningChange => {
      const entry: Entry = { apply, running: true, at: ++clock.current };
      add(entry);
      const replace = (next: Entry | null) => {
        const at = ledger.current.indexOf(entry);
        // settled already, or the list has gone
        if (at < 0) return;
        const list = [...ledger.current];
        if (next) list[at] = next;
        else list.splice(at, 1);
        commit(base.current, list);
      };
      return {
        // in its place: a change made after it stays over it
        settle: (settled) => replace({ apply: settled, running: false, at: ++clock.current }),
        drop: () => replace(null),
      };
    },
    [add, commit],
  );

  const created = useCallback(
    (code: QrCodeItem) => {
      record((list) => withCreatedCode(list, code));
      fresh.current.set(code.id, Date.now() + createdKeptMs);
    },
    [record],
  );

  const holds = useCallback((id: string) => !!shown.current?.some((c) => c.id === id), []);

  const reload = useCallback(() => load(), [load]);

  // before the first paint: an early request may have answered already
  useLayoutEffect(() => {
    void load(true);
  }, [load]);

  return useMemo(
    () => ({ items, loadFailure, load: reload, record, begin, created, holds }),
    [items, loadFailure, reload, record, begin, created, holds],
  );
}
