// The text provider of the dashboard: language, dictionary, toasts and
// errorText for every screen, and the formatters in the same language.

import { createContext, type ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useCallback, useContext, useRef, useState } from "preact/hooks";
import { errorCatalogueKey } from "./account/client";
import { dictionaries, groupEntry, type Dictionary, type Lang } from "./dictionaries";
import { formattersFor, type FormatterSet } from "./formatters";
import { Icon } from "./icons";

export type ToastTone = "ok" | "error";

export interface ToastItem {
  id: number;
  text: string;
  tone: ToastTone;
}

export interface I18nContextValue {
  lang: Lang;
  t: Dictionary;
  toast(text: string, tone?: ToastTone): void;
  errorText(error: unknown): string;
}

export const TOAST_MS = 4200;
export const MAX_TOASTS = 3;

// Every reader sits inside a provider; outside one the value is empty.
export const I18nContext = createContext<I18nContextValue>({} as I18nContextValue);

export function errorTextFor(t: Dictionary, error: unknown): string {
  return groupEntry(t.errors, errorCatalogueKey(error, t.errors)) ?? t.errors.default;
}

export function ToastLayer({ items }: { items: readonly ToastItem[] }) {
  return createPortal(
    <div class="qd-root-layer qd-toasts" role="status" aria-live="polite">
      {items.map((item) => (
        <div key={item.id} class={`qd-toast qd-toast-${item.tone}`}>
          <Icon name={item.tone === "ok" ? "check" : "alert"} size={16} />
          <span>{item.text}</span>
        </div>
      ))}
    </div>,
    document.body,
  );
}

export function I18nProvider({ lang, children }: { lang: Lang; children?: ComponentChildren }) {
  const t = dictionaries[lang] ?? dictionaries.en;
  const [items, setItems] = useState<readonly ToastItem[]>([]);
  const nextId = useRef(1);

  const toast = useCallback((text: string, tone: ToastTone = "ok") => {
    const id = nextId.current++;
    // a fourth toast pushes the oldest out at once
    setItems((list) => [...list.slice(-(MAX_TOASTS - 1)), { id, text, tone }]);
    // never cancelled: a toast pushed out early finds nothing to remove
    setTimeout(() => setItems((list) => list.filter((i) => i.id !== id)), TOAST_MS);
  }, []);

  const errorText = useCallback((error: unknown) => errorTextFor(t, error), [t]);

  const value: I18nContextValue = { lang, t, toast, errorText };
  return (
    <I18nContext.Provider value={value}>
      {children}
      <ToastLayer items={items} />
    </I18nContext.Provider>
  );
}

export function useI18n(): I18nContextValue {
  return useContext(I18nContext);
}

export function useFormatters(): FormatterSet {
  const { lang, t } = useContext(I18nContext);
  return formattersFor(lang, t);
}
