// A stand-in for the host's script object in unit tests: answers commands from
// a table of handlers, records every call and delivers events to listeners.

export type CommandHandler = (args: any) => unknown;

export interface FakeHost {
  calls: { cmd: string; args: any }[];
  /** Delivers a host event to every page listener of that name. */
  emitEvent(event: string, payload: unknown): void;
  callback(id: number): ((payload: unknown) => void) | undefined;
  names(): string[];
}

export function installFakeHost(handlers: Record<string, CommandHandler> = {}): FakeHost {
  const calls: { cmd: string; args: any }[] = [];
  const callbacks = new Map<number, { fn: (p: unknown) => void; once: boolean }>();
  const listeners: { event: string; handler: number; id: number }[] = [];
  let nextCallback = 1;
  let nextListener = 1;
  const builtIn: Record<string, CommandHandler> = {
    "plugin:event|listen": (a) => {
      const id = nextListener++;
      listeners.push({ event: a.event, handler: a.handler, id });
      return id;
    },
    "plugin:event|unlisten": (a) => {
      const i = listeners.findIndex((l) => l.id === a.eventId);
      if (i >= 0) listeners.splice(i, 1);
      return null;
    },
  };
  window.__HOST__ = {
    invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args });
      const h = handlers[cmd] ?? builtIn[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback(fn: (p: unknown) => void, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
  };
  return {
    calls,
    emitEvent(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        const cb = callbacks.get(l.handler);
        if (!cb) continue;
        if (cb.once) callbacks.delete(l.handler);
        cb.fn({ event, id: l.id, payload });
      }
    },
    callback: (id) => callbacks.get(id)?.fn,
    names: () => calls.map((c) => c.cmd),
  };
}

export function removeFakeHost(): void {
  delete window.__HOST__;
}

export function b64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}
