// Shared by the editor's and the ready panel's tests: a fake web service behind
// the platform adapter's fetch (the real account client runs), a fake shell
// context and a site with a small style library.

import { render } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { vi } from "vitest";
import { AppContext, type AppContextValue } from "../../app-shell/appContext";
import type { QrCodeItem, QrStyleSpec, SiteDetail, StyleLibrary } from "../../foundation/account/records";
import { I18nProvider } from "../../foundation/i18n";
import { installPlatformAdapter } from "../../foundation/platformAdapter";

export interface Call {
  method: string;
  /** After "/api/account". */
  path: string;
  body: any;
}

export type Answer = { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;
export type Route = (call: Call) => Answer;

export interface Service {
  calls: Call[];
  routes: Record<string, Route>;
  callsTo(method: string, path: string): Call[];
}

export const ok = (body: unknown = {}) => ({ status: 200, body });
export const fail = (status: number, error: string) => ({ status, body: { error, message: error } });

export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

export function installService(routes: Record<string, Route> = {}): Service {
  const service: Service = {
    calls: [],
    routes,
    callsTo: (method, path) => service.calls.filter((c) => c.method === method && c.path === path),
  };
  installPlatformAdapter({
    base: "https://svc.test",
    token: async () => "tok",
    fetch: async (input, init = {}) => {
      const url = new URL(String(input));
      const call: Call = {
        method: init.method ?? "GET",
        path: url.pathname.replace(/^\/api\/account/, "") + url.search,
        body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      };
      service.calls.push(call);
      const route = service.routes[call.method + " " + url.pathname.replace(/^\/api\/account/, "")];
      const answer = route ? await route(call) : { status: 404, body: { error: "not_found" } };
      return new Response(JSON.stringify(answer.body ?? {}), {
        status: answer.status,
        headers: { "Content-Type": "application/json" },
      });
    },
    readClipboard: null,
    dragOut: null,
    saveFile: null,
  });
  return service;
}

export const plain: QrStyleSpec = {
  fg: "#000000",
  bg: "#ffffff",
  eye: "#000000",
  dots: "square",
  corners: "square",
  logoId: null,
  ecLevel: "M",
};
export const rounded: QrStyleSpec = { ...plain, dots: "rounded", corners: "rounded", eye: "#1d4ed8", ecLevel: "Q" };

export function makeLibrary(): StyleLibrary {
  return {
    templates: [
      { id: "classic1", name: "Classic", style: plain },
      { id: "brand001", name: "Brand", style: rounded },
    ],
    defaultTemplateId: "brand001",
    customStyles: {},
    logos: {},
  };
}

export function makeSite(fields: Partial<SiteDetail> = {}): SiteDetail {
  return {
    id: "site-1",
    role: "owner",
    collection: { slug: "codes" },
    domain: "qr.bistro.fr",
    domains: ["qr.bistro.fr"],
    countScans: true,
    library: makeLibrary(),
    ...fields,
  };
}

export function makeItem(fields: Partial<QrCodeItem> = {}): QrCodeItem {
  return {
    id: "item-1",
    name: "Spring menu",
    slug: "spring-menu",
    destinationUrl: "https://bistro.fr/menu",
    category: "Menus",
    active: true,
    isDraft: false,
    isArchived: false,
    createdOn: "2026-03-01T10:00:00.000Z",
    qrImageUrl: "",
    qrTemplate: "brand001",
    qrStyle: "00000000",
    qrTarget: "https://qr.bistro.fr/codes/spring-menu",
    ...fields,
  };
}

export function fakeContext(fields: Partial<AppContextValue> = {}): AppContextValue {
  return {
    account: { email: "ada@bistro.fr", createdAt: "2025-01-01T00:00:00Z", sessions: 1 },
    sites: [],
    reload: vi.fn(async () => {}),
    siteId: "site-1",
    setSiteId: vi.fn(),
    siteDetail: vi.fn(),
    patchSiteDetail: vi.fn(),
    go: vi.fn(),
    focus: null,
    clearFocus: vi.fn(),
    authUrl: "https://svc.test/auth?intent=login&lang=en",
    app: true,
    ...fields,
  } as AppContextValue;
}

export function renderIn(ctx: AppContextValue, ui: ComponentChildren) {
  return render(
    <I18nProvider lang="en">
      <AppContext.Provider value={ctx}>{ui}</AppContext.Provider>
    </I18nProvider>,
  );
}
