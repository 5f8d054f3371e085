// Stand-in root of the main page until the sign-in gate takes its place: it
// shows the foundation's building blocks in the current theme and language.

import { useEffect } from "preact/hooks";
import { appReady } from "./bridge";
import { Icon } from "./icons";
import { I18nProvider, useFormatters, useI18n } from "./i18n";
import { resolveLang } from "./preferences";
import { settingsService } from "./platformAdapter";

function Showcase() {
  const { t, lang, toast } = useI18n();
  const fmt = useFormatters();
  const settings = settingsService();
  return (
    <div class="qd-page qd-pad">
      <div class="qd-row-between">
        <h1 class="app-title">Pelmora</h1>
        <div class="qd-toolbar qd-toolbar-plain">
          {(["auto", "light", "dark"] as const).map((c) => (
            <button type="button" class="qd-btn qd-btn-small" onClick={() => settings?.setTheme(c)}>
              <Icon name={c === "auto" ? "contrast" : c === "light" ? "sun" : "moon"} size={15} />
              {t.themes?.[c] ?? c}
            </button>
          ))}
        </div>
      </div>
      <div class="qd-toolbar qd-toolbar-plain">
        <button type="button" class="qd-btn qd-btn-primary" onClick={() => toast(t.today ?? "ok")}>
          <Icon name="plus" size={16} />
          {t.newQr ?? "New"}
        </button>
        <button type="button" class="qd-btn">
          <Icon name="download" size={16} />
          PNG
        </button>
        <button type="button" class="qd-btn qd-btn-danger" onClick={() => toast(t.errors?.default ?? "error", "error")}>
          <Icon name="close" size={16} />
          {t.delete ?? "Delete"}
        </button>
        <span class="qd-pill">{lang}</span>
        <span class="qd-status is-on">{fmt.num(12345.5)}</span>
        <span class="qd-pill qd-pill-soft">{fmt.date(Date.now())}</span>
      </div>
      <label class="qd-search">
        <Icon name="search" size={16} />
        <input type="search" placeholder={t.search ?? "Search"} />
      </label>
      <label class="qd-field">
        <span>{t.fieldName ?? "Name"}</span>
        <input class="qd-input" placeholder={t.fieldNamePh ?? ""} />
      </label>
      <p class="qd-banner">{t.errors?.network_error ?? ""}</p>
    </div>
  );
}

// Resolved once per page, and the document speaks it from the start.
const uiLang = resolveLang();
document.documentElement.lang = uiLang;

export function AppRoot() {
  const lang = uiLang;
  // once the first screen is drawn the splash may hand over to this window
  useEffect(() => {
    const timer = setTimeout(() => appReady().catch(() => undefined), 0);
    return () => clearTimeout(timer);
  }, []);
  return (
    <div class="qd-root app-dashboard">
      <I18nProvider lang={lang}>
        <Showcase />
      </I18nProvider>
    </div>
  );
}
