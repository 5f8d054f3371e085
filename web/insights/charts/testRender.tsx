// Test helpers for the insight pages: the dashboard's test world, with a shell
// whose first site is chosen, and a bare fetch that answers by path.

import type { ComponentChildren } from "preact";
import { vi } from "vitest";
import type { AppContextValue } from "../../app-shell/appContext";
import { fakeContext, inShell, renderInShell, siteSummary } from "../../app-shell/testing";
import type { Lang } from "../../foundation/dictionaries";

export { account, siteSummary as site } from "../../app-shell/testing";

export function renderIn(lang: Lang, ui: ComponentChildren) {
  return renderInShell(ui, null, lang);
}

export function fakeApp(fields: Partial<AppContextValue> = {}): AppContextValue {
  return fakeContext({ sites: [siteSummary("s1")], siteId: "s1", siteDetail: vi.fn(), ...fields });
}

export function pageTree(lang: Lang, app: AppContextValue, ui: ComponentChildren) {
  return inShell(ui, app, lang);
}

export function renderPage(lang: Lang, app: AppContextValue, ui: ComponentChildren) {
  return renderInShell(ui, app, lang);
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
