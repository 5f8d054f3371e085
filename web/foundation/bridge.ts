// The only module that knows how the host is reached: its script object, the
// host-service command names and the program's own native commands. Other
// foundation modules call the typed functions below; screens never import this.

import type { FetchInit } from "./platformAdapter";

type HostObject = {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
};

declare global {
  interface Window {
    __HOST__?: HostObject;
  }
}

// The interface only ever runs in the main window.
const WINDOW_LABEL = "main";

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

/** Listens to a host event from any source; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: (e: EventMessage<T>) => void): Promise<() => void> {
  const callback = host().transformCallback((m) => handler(m as EventMessage<T>));
  const id = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  return () => {
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<null>("plugin:event|emit", { event, payload: payload ?? null }).then(() => undefined);
}

// ---- the program's own commands ----

export function logJs(message: string): Promise<void> {
  return invoke<null>("log_js", { message }).then(() => undefined);
}

export function appReady(): Promise<void> {
  return invoke<null>("app_ready").then(() => undefined);
}

/**
 * A session command's failure where the desktop has no credential store at
 * all: the native side then keeps what "session_set" gave it in memory until
 * the program ends. Told by the failure's kind; its text varies.
 */
export class NoCredentialStoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NoCredentialStoreError";
  }
}

function sessionFailure(error: unknown): never {
  if (error && typeof error === "object" && (error as { kind?: unknown }).kind === "no_store") {
    const message = (error as { message?: unknown }).message;
    throw new NoCredentialStoreError(typeof message === "string" ? message : "no credential store");
  }
  throw error;
}

/** The stored session text, or null when nothing is stored. */
export function sessionGet(): Promise<string | null> {
  return invoke<string | null>("session_get").then((v) => (typeof v === "string" ? v : null), sessionFailure);
}

export function sessionSet(value: string): Promise<void> {
  return invoke<null>("session_set", { value }).then(() => undefined, sessionFailure);
}

export function sessionClear(): Promise<void> {
  return invoke<null>("session_clear").then(() => undefined, sessionFailure);
}

/** Opens a one-shot loopback listener; answers its port. */
export function oauthListen(done?: string): Promise<number> {
  return invoke<number>("oauth_listen", done === undefined ? {} : { done });
}

/** Writes the two drag files; answers [svg path, png path]. */
export function dragPrepare(slug: string, svg: string, png: Uint8Array): Promise<[string, string]> {
  return invoke<[string, string]>("drag_prepare", { slug, svg, png: Array.from(png) });
}

export function setMenuLang(lang: string): Promise<void> {
  return invoke<null>("set_menu_lang", { lang }).then(() => undefined);
}

// ---- host services ----

export function setWindowTheme(value: "light" | "dark" | null): Promise<void> {
  return invoke<null>("plugin:window|set_theme", { label: WINDOW_LABEL, value }).then(() => undefined);
}

/** The chosen path, or null when the user cancelled. */
export function saveDialog(defaultPath?: string, title?: string): Promise<string | null> {
  const options: Record<string, string> = {};
  if (defaultPath !== undefined) options.defaultPath = defaultPath;
  if (title !== undefined) options.title = title;
  return invoke<string | null>("plugin:dialog|save", { options }).then((p) => (typeof p === "string" ? p : null));
}

export function writeFile(path: string, data: Uint8Array): Promise<void> {
  return invoke<null>("plugin:fs|write_file", { path, data: bytesToBase64(data) }).then(() => undefined);
}

export function readClipboard(): Promise<string> {
  return invoke<string>("plugin:clipboard-manager|read_text", {}).then((t) => (typeof t === "string" ? t : ""));
}

/** Starts dragging one file out of the window; the outcome is not reported. */
export function startDrag(file: string, image: string): Promise<void> {
  const onEvent = host().transformCallback(() => undefined, true);
  return invoke<null>("plugin:drag|start_drag", { item: [file], image, mode: "copy", onEvent }).then(() => undefined);
}

export function openUrl(url: string): Promise<void> {
  return invoke<null>("plugin:opener|open_url", { url }).then(() => undefined);
}

/** The host's update check: the offered update, or null. */
export function updaterCheck<T>(): Promise<T | null> {
  return invoke<T | null>("plugin:updater|check", {}).then((u) => u ?? null);
}

/** Downloads and installs update `rid`; every progress event reaches onEvent. */
export function updaterDownloadAndInstall(rid: number, onEvent: (payload: unknown) => void): Promise<void> {
  let onEventId: number;
  try {
    onEventId = host().transformCallback(onEvent);
  } catch (e) {
    return Promise.reject(e);
  }
  return invoke<null>("plugin:updater|download_and_install", { rid, onEvent: onEventId }).then(() => undefined);
}

export function restartProcess(): Promise<void> {
  return invoke<null>("plugin:process|restart", {}).then(() => undefined);
}

// ---- HTTP through the host ----

type FetchSendAnswer = {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
};
type BodyChunk = { chunk: string; done: boolean };

function abortError(): Error {
  if (typeof DOMException === "function") return new DOMException("The operation was aborted.", "AbortError");
  const e = new Error("The operation was aborted.");
  e.name = "AbortError";
  return e;
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e));
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  const out: [string, string][] = [];
  new Headers(headers).forEach((value, name) => out.push([name, value]));
  return out;
}

function bodyText(body: BodyInit | null | undefined, pairs: [string, string][]): string | null {
  if (body === undefined || body === null) return null;
  if (typeof body === "string") return body;
  if (body instanceof URLSearchParams) {
    // as a browser does for a form body without a declared type
    if (!pairs.some(([n]) => n.toLowerCase() === "content-type")) {
      pairs.push(["content-type", "application/x-www-form-urlencoded;charset=UTF-8"]);
    }
    return body.toString();
  }
  throw new TypeError("unsupported request body");
}

// Statuses whose answer may not carry a body.
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

/**
 * A fetch performed natively by the host's HTTP service. Answers a standard
 * Response whose body streams from the host in base64 chunks.
 */
export async function hostFetch(input: string | URL, init: FetchInit = {}): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const method = (init.method ?? "GET").toUpperCase();
  const headers = headerPairs(init.headers);
  const body = bodyText(init.body, headers);
  const url = String(input);

  let rid: number;
  try {
    // started by the host at once: the page's next turn may come only after a long paint
    const wait = init.firstByteMs === undefined ? {} : { firstByteMs: init.firstByteMs };
    rid = await invoke<number>("plugin:http|fetch", { method, url, headers, body, start: true, ...wait });
  } catch (e) {
    throw asError(e);
  }
  // an abort while the host took the request had no request id to cancel yet
  if (signal?.aborted) {
    void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
    throw abortError();
  }

  let onAbort: (() => void) | null = null;
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
      reject(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
  aborted.catch(() => undefined);

  let sent: FetchSendAnswer;
  try {
    sent = await Promise.race([invoke<FetchSendAnswer>("plugin:http|fetch_send", { rid }), aborted]);
  } catch (e) {
    throw asError(e);
  } finally {
    if (onAbort) signal?.removeEventListener("abort", onAbort);
  }

  const bodyRid = sent.rid;
  // Response accepts only 200..599; anything else is not an answer a page can use.
  if (!(sent.status >= 200 && sent.status <= 599)) {
    void invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => undefined);
    throw new Error(`unexpected HTTP status ${sent.status}`);
  }
  const responseHeaders = new Headers();
  for (const [name, value] of sent.headers ?? []) {
    try {
      responseHeaders.append(name, value);
    } catch {
      // a header the platform refuses to represent is left out
    }
  }

  let stream: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY.has(sent.status) || method === "HEAD") {
    void invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => undefined);
  } else {
    let finished = false;
    const stopOnAbort = () => {
      if (finished) return;
      finished = true;
      void invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => undefined);
    };
    signal?.addEventListener("abort", stopOnAbort, { once: true });
    stream = new ReadableStream<Uint8Array>({
      async pull(controller) {
        for (;;) {
          if (signal?.aborted) {
            controller.error(abortError());
            return;
          }
          let piece: BodyChunk;
          try {
            piece = await invoke<BodyChunk>("plugin:http|fetch_read_body", { rid: bodyRid });
          } catch (e) {
            finished = true;
            controller.error(asError(e));
            return;
          }
          const bytes = piece.chunk ? base64ToBytes(piece.chunk) : new Uint8Array(0);
          if (bytes.length > 0) controller.enqueue(bytes);
          if (piece.done) {
            finished = true;
            signal?.removeEventListener("abort", stopOnAbort);
            controller.close();
            return;
          }
          if (bytes.length > 0) return;
        }
      },
      cancel() {
        stopOnAbort();
      },
    });
  }

  const response = new Response(stream, { status: sent.status, statusText: sent.statusText ?? "", headers: responseHeaders });
  Object.defineProperty(response, "url", { value: sent.url ?? url });
  return response;
}

// ---- base64 ----

export function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(bin);
}
