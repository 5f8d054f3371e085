// The only module that knows how the host is reached: its script object, the
// host-service command names and the program's own native commands.

type HostObject = {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
};

declare global {
  interface Window {
    __HOST__?: HostObject;
  }
}

function host(): HostObject {
  const h = window.__HOST__;
  if (!h) throw new Error("host bridge unavailable");
  return h;
}

/** Calls a host command; rejects with the host's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  try {
    return host().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export type EventMessage<T> = { event: string; id: number; payload: T };

/** Listens to a host event; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: (e: EventMessage<T>) => void): Promise<() => void> {
  const callback = host().transformCallback((m) => handler(m as EventMessage<T>));
  const id = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  return () => {
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}
