import { afterEach, describe, expect, it } from "vitest";
import { installErrorLogBridge, logToNative } from "./errorLogBridge";
import { installFakeHost, removeFakeHost } from "./testing/fakeHost";

afterEach(removeFakeHost);

function logged(host: ReturnType<typeof installFakeHost>): string[] {
  return host.calls.filter((c) => c.cmd === "log_js").map((c) => c.args.message);
}

function withFields(type: string, fields: Record<string, unknown>): Event {
  const e = new Event(type);
  for (const [k, v] of Object.entries(fields)) Object.defineProperty(e, k, { value: v });
  return e;
}

describe("ErrorLogBridge", () => {
  // the module installs itself on import; a second install must not double the entries
  installErrorLogBridge();

  it("logs an uncaught error with its script address, line and column", () => {
    const host = installFakeHost({ log_js: () => null });
    window.dispatchEvent(withFields("error", { message: "boom", filename: "app://localhost/assets/index.js", lineno: 12, colno: 5 }));
    expect(logged(host)).toEqual(["boom @ app://localhost/assets/index.js:12:5"]);
  });

  it.each([
    ["a plain text", "refused", "unhandled: refused"],
    ["a number", 42, "unhandled: 42"],
    ["undefined", undefined, "unhandled: undefined"],
    ["an object without a prototype", Object.create(null), "unhandled: [object Object]"],
  ])("logs a rejection with %s as its value as text", (_, reason, expected) => {
    const host = installFakeHost({ log_js: () => null });
    window.dispatchEvent(withFields("unhandledrejection", { reason }));
    expect(logged(host)).toEqual([expected]);
  });

  it("logs a rejection with an error object as its message, a line break and its stack", () => {
    const host = installFakeHost({ log_js: () => null });
    const err = new Error("Not allowed to open url https://x.test/");
    window.dispatchEvent(withFields("unhandledrejection", { reason: err }));
    const [message] = logged(host);
    expect(message).toBe(`unhandled: Not allowed to open url https://x.test/\n${err.stack}`);
    expect(message.split("\n").length).toBeGreaterThan(1);
  });

  it("logs a policy violation from the document", () => {
    const host = installFakeHost({ log_js: () => null });
    document.dispatchEvent(withFields("securitypolicyviolation", { blockedURI: "https://cdn.test/x.js", violatedDirective: "script-src" }));
    expect(logged(host)).toEqual(["CSP blocked https://cdn.test/x.js (script-src)"]);
  });

  it("never fails when logging fails", async () => {
    const host = installFakeHost({
      log_js: () => {
        throw "broken sink";
      },
    });
    expect(() => logToNative("x")).not.toThrow();
    window.dispatchEvent(withFields("unhandledrejection", { reason: "y" }));
    await new Promise((r) => setTimeout(r, 0));
    // one entry per event, no entry about the failing log call itself
    expect(logged(host)).toEqual(["x", "unhandled: y"]);
    removeFakeHost();
    expect(() => logToNative("no host")).not.toThrow();
  });
});
