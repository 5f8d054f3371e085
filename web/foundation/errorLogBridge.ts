// Sends the interface's uncaught errors, unhandled rejections and policy
// violations to the program's standard error. Imported first by main.tsx, so
// its listeners are in place before any other interface code runs.

import { logJs } from "./bridge";

/** Never throws and never rejects: a failing log call must not raise another error. */
export function logToNative(message: string): void {
  try {
    logJs(message).catch(() => undefined);
  } catch {
    // no host: nothing to log to
  }
}

export function errorEventMessage(e: ErrorEvent): string {
  return `${e.message} @ ${e.filename}:${e.lineno}:${e.colno}`;
}

function isErrorObject(v: unknown): v is { message: unknown; stack?: unknown } {
  return v instanceof Error || (typeof v === "object" && v !== null && "message" in v && "stack" in v);
}

function asText(v: unknown): string {
  try {
    return String(v);
  } catch {
    return Object.prototype.toString.call(v);
  }
}

export function rejectionMessage(reason: unknown): string {
  if (isErrorObject(reason)) return `unhandled: ${asText(reason.message)}\n${asText(reason.stack ?? "")}`;
  return `unhandled: ${asText(reason)}`;
}

export function violationMessage(e: SecurityPolicyViolationEvent): string {
  return `CSP blocked ${e.blockedURI} (${e.violatedDirective})`;
}

const installed = new WeakSet<object>();

export function installErrorLogBridge(win: Window = window, doc: Document = document): void {
  if (installed.has(win)) return;
  installed.add(win);
  win.addEventListener("error", (e) => logToNative(errorEventMessage(e as ErrorEvent)));
  win.addEventListener("unhandledrejection", (e) => logToNative(rejectionMessage((e as PromiseRejectionEvent).reason)));
  doc.addEventListener("securitypolicyviolation", (e) => logToNative(violationMessage(e as SecurityPolicyViolationEvent)));
}

if (typeof window !== "undefined") installErrorLogBridge();
