// Shared by the dashboard pages' tests: a fake web service behind the platform
// adapter's fetch (the real account client runs), a fake shell context, a
// render inside the text provider and that context, and the toasts on screen.

import { render } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { vi } from "vitest";
import { fetchSiteDetail } from "../../foundation/account/endpoints";
import type { Account, QrCodeItem, QrStyleSpec, SiteSummary } from "../../foundation/account/records";
import type { Lang } from "../../foundation/dictionaries";
import { I18nProvider } from "../../foundation/i18n";
import { installPlatformAdapter, type PlatformAdapter } from "../../foundation/platformAdapter";
import { AppContext, type AppContextValue } from "../appContext";

export const BASE = "https://svc.test";

export interface Call {
  method: string;
  /** After "/api/account", with its query. */
  path: string;
  body: any;
}

/** "network" makes the fetch itself fail, as when the connection is down. */
export type Answer = { status: number; body?: unknown } | "network";
export type Route = (call: Call) => Answer | Promise<Answer>;

export interface Service {
  calls: Call[];
  /** Routes by "METHOD path" (path without its query); a missing route answers 404. */
  routes: Record<string, Route>;
  restart: ReturnType<typeof vi.fn<() => void>>;
  saved: { name: string; text: string }[];
  /** What the save dialog does: save (default) or cancel. */
  saveChoice: "save" | "cancel";
  callsTo(method: string, path: string): Call[];
}

export function ok(body: unknown = {}): { status: number; body?: unknown } {
  return { status: 200, body };
}
export function fail(status: number, error: string): { status: number; body?: unknown } {
  return { status, body: { error, message: error } };
}

/** A promise whose answer the test gives later, to look at the state in between. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Installs the fake service; `adapter` replaces more of the platform adapter (e.g. no save dialog). */
export function installService(routes: Record<string, Route> = {}, adapter: Partial<PlatformAdapter> = {}): Service {
  const service: Service = {
    calls: [],
    routes,
    restart: vi.fn<() => void>(),
    saved: [],
    saveChoice: "save",
    callsTo: (method, path) => service.calls.filter((c) => c.method === method && c.path === path),
  };
  installPlatformAdapter({
    base: BASE,
    token: async () => "token",
    restart: service.restart,
    fetch: async (input, init = {}) => {
      const path = String(input).slice((BASE + "/api/account").length);
      const call: Call = {
        method: init.method ?? "GET",
        path,
        body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      };
      service.calls.push(call);
      const route = service.routes[call.method + " " + path.split("?")[0]];
      const answer = route ? await route(call) : fail(404, "not_found");
      if (answer === "network") throw new TypeError("network down");
      const text = answer.body === undefined ? null : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
      return new Response(text, { status: answer.status });
    },
    saveFile: async (blob, name) => {
      if (service.saveChoice === "cancel") return;
      service.saved.push({ name, text: await blob.text() });
    },
    ...adapter,
  });
  return service;
}

export const account: Account = {
  firstName: "Camille",
  lastName: "Martin",
  email: "Camille@Example.com",
  createdAt: "2025-03-04T10:00:00Z",
  lastLoginAt: "2026-12-13T09:30:00Z",
  sessions: 3,
};

export function siteSummary(id: string, fields: Partial<SiteSummary> = {}): SiteSummary {
  return { id, name: id, connected: true, hosted: false, shared: false, ...fields } as SiteSummary;
}

/** Black on white, square modules and corners: the style of a bare template. */
export const plainStyle: QrStyleSpec = {
  fg: "#000000",
  bg: "#ffffff",
  eye: "#000000",
  dots: "square",
  corners: "square",
  logoId: null,
  ecLevel: "M",
};

/** An active, published code on the "classic" template, without scans. */
export function qrCode(id: string, fields: Partial<QrCodeItem> = {}): QrCodeItem {
  return {
    id,
    name: id,
    slug: id,
    destinationUrl: "https://example.com/" + id,
    category: "",
    active: true,
    isDraft: false,
    isArchived: false,
    createdOn: "2026-01-01T00:00:00.000Z",
    qrImageUrl: "",
    qrTemplate: "classic",
    qrStyle: "",
    qrTarget: "",
    scans: { total: 0, last30: 0 },
    ...fields,
  };
}

/** A shell value with no site chosen; details come from the fake service. */
export function fakeContext(fields: Partial<AppContextValue> = {}): AppContextValue {
  return {
    account,
    sites: [],
    loadFailure: null,
    reload: vi.fn(async () => {}),
    siteId: null,
    setSiteId: vi.fn(),
    siteDetail: vi.fn((id: string) => fetchSiteDetail(id)),
    expiredSites: new Set(),
    patchSiteDetail: vi.fn(),
    go: vi.fn(),
    focus: null,
    clearFocus: vi.fn(),
    authUrl: BASE + "/auth?intent=login&lang=en",
    app: true,
    ...fields,
  };
}

/** The tree a page sits in: the text provider and, when given, the shell value. */
export function inShell(ui: ComponentChildren, ctx: AppContextValue | null, lang: Lang = "en") {
  return <I18nProvider lang={lang}>{ctx ? <AppContext.Provider value={ctx}>{ui}</AppContext.Provider> : ui}</I18nProvider>;
}

/** Renders inside the text provider and the given shell value; `update` swaps the value, as a reload does. */
export function renderInShell(ui: ComponentChildren, ctx: AppContextValue | null, lang: Lang = "en") {
  const result = render(inShell(ui, ctx, lang));
  return { ...result, update: (next: AppContextValue) => result.rerender(inShell(ui, next, lang)) };
}

/** The texts of the toasts on screen, oldest first. */
export function toastTexts(): { text: string; tone: string }[] {
  return Array.from(document.querySelectorAll(".qd-toast")).map((el) => ({
    text: el.textContent ?? "",
    tone: el.classList.contains("qd-toast-error") ? "error" : "ok",
  }));
}
