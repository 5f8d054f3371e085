// Shared by the editor's and the ready panel's tests: the dashboard's test
// world (fake web service, fake shell context) and a site with a small style
// library.

import { vi } from "vitest";
import type { AppContextValue } from "../../app-shell/appContext";
import {
  fakeContext as shellContext,
  installService as installShellService,
  plainStyle,
  type Route,
  type Service,
} from "../../app-shell/testing";
import type { QrCodeItem, QrStyleSpec, SiteDetail, StyleLibrary } from "../../foundation/account/records";

export { deferred, fail, ok, renderInShell, type Answer, type Call, type Route, type Service } from "../../app-shell/testing";

/** The service with no clipboard, drag or save dialog: a test installs the one it looks at. */
export function installService(routes: Record<string, Route> = {}): Service {
  return installShellService(routes, { token: async () => "tok", readClipboard: null, dragOut: null, saveFile: null });
}

export const plain: QrStyleSpec = plainStyle;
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
  return shellContext({
    account: { email: "ada@bistro.fr", createdAt: "2025-01-01T00:00:00Z", sessions: 1 },
    siteId: "site-1",
    siteDetail: vi.fn(),
    ...fields,
  });
}
