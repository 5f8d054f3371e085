// Test helpers for the insight pages: render inside the text provider and,
// when given, a fake shell context.

import { render } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { vi } from "vitest";
import { AppContext, type AppContextValue } from "../../app-shell/appContext";
import type { Account, SiteSummary } from "../../foundation/account/records";
import type { Lang } from "../../foundation/dictionaries";
import { I18nProvider } from "../../foundation/i18n";

export function renderIn(lang: Lang, ui: ComponentChildren) {
  return render(<I18nProvider lang={lang}>{ui}</I18nProvider>);
}

export const account: Account = {
  firstName: "Camille",
  lastName: "Martin",
  email: "camille@example.com",
  createdAt: "2025-01-01T00:00:00Z",
  sessions: 1,
} as Account;

export function site(id: string, fields: Partial<SiteSummary> = {}): SiteSummary {
  return { id, name: id, connected: true, hosted: false, shared: false, ...fields } as SiteSummary;
}

export function fakeApp(fields: Partial<AppContextValue> = {}): AppContextValue {
  return {
    account,
    sites: [site("s1")],
    reload: vi.fn(async () => {}),
    siteId: "s1",
    setSiteId: vi.fn(),
    siteDetail: vi.fn(),
    patchSiteDetail: vi.fn(),
    go: vi.fn(),
    focus: null,
    clearFocus: vi.fn(),
    authUrl: "https://service.test/auth?intent=login&lang=en",
    app: true,
    ...fields,
  } as AppContextValue;
}

export function pageTree(lang: Lang, app: AppContextValue, ui: ComponentChildren) {
  return (
    <I18nProvider lang={lang}>
      <AppContext.Provider value={app}>{ui}</AppContext.Provider>
    </I18nProvider>
  );
}

export function renderPage(lang: Lang, app: AppContextValue, ui: ComponentChildren) {
  return render(pageTree(lang, app, ui));
}

/** Answers requests by path (after "/api/account") and records them. */
export function fakeFetch(answer: (path: string, init?: RequestInit) => unknown) {
  const calls: { path: string; init?: RequestInit }[] = [];
  const fn = vi.fn(async (input: string, init?: RequestInit) => {
    const path = input.replace(/^.*\/api\/account/, "");
    calls.push({ path, init });
    const a = await answer(path, init);
    if (a instanceof Response) return a;
    return new Response(JSON.stringify(a), { status: 200, headers: { "Content-Type": "application/json" } });
  });
  return { fn, calls };
}
