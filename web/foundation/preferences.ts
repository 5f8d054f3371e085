// The two interface preferences (colour theme, language) kept in local storage,
// the theme applied to the page and the window frame, and the interface language.

import { setMenuLang, setWindowTheme } from "./bridge";
import type { LangChoice, ThemeChoice } from "./platformAdapter";

export type Lang = "fr" | "en";

export const THEME_KEY = "pel-theme";
export const LANG_KEY = "pel-lang";

function createDarkSchemeQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  } catch {
    return null;
  }
}

/** Created once when the interface loads. */
export const darkSchemeQuery: MediaQueryList | null = createDarkSchemeQuery();

// Choices whose write failed: lost for later runs, still in force for this page.
const unsaved = new Map<string, string>();

export function readStored(key: string): string | null {
  const pending = unsaved.get(key);
  if (pending !== undefined) return pending;
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
    unsaved.delete(key);
  } catch {
    unsaved.set(key, value);
  }
}

// Stored values are compared exactly: "Dark" is not "dark".
export function getThemeChoice(): ThemeChoice {
  const v = readStored(THEME_KEY);
  return v === "light" || v === "dark" ? v : "auto";
}

export function getLangChoice(): LangChoice {
  const v = readStored(LANG_KEY);
  return v === "fr" || v === "en" ? v : "auto";
}

export function applyTheme(): void {
  const choice = getThemeChoice();
  const dark = choice === "dark" || (choice === "auto" && darkSchemeQuery?.matches === true);
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
  // null lets the window frame follow the system; a refusal changes nothing
  setWindowTheme(choice === "auto" ? null : choice).catch(() => undefined);
}

export function setThemeChoice(choice: ThemeChoice): void {
  writeStored(THEME_KEY, choice);
  applyTheme();
}

/** The interface language, fixed for the life of the page. */
export function resolveLang(): Lang {
  const choice = getLangChoice();
  if (choice !== "auto") return choice;
  const nav = typeof navigator !== "undefined" ? navigator.language : undefined;
  return (nav || "en").toLowerCase().startsWith("fr") ? "fr" : "en";
}

export function setLangChoice(choice: LangChoice): void {
  writeStored(LANG_KEY, choice);
  window.location.reload();
}

export function initPreferences(): void {
  applyTheme();
  const q = darkSchemeQuery;
  if (q) {
    if (typeof q.addEventListener === "function") q.addEventListener("change", applyTheme);
    else if (typeof q.addListener === "function") q.addListener(applyTheme);
  }
  setMenuLang(resolveLang()).catch(() => undefined);
}
