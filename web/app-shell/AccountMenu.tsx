// The sidebar's account menu: the account's own pages, appearance, language
// and sign-out.

import { useState } from "preact/hooks";
import type { Account } from "../foundation/account/records";
import { useI18n } from "../foundation/i18n";
import { Icon, type IconName } from "../foundation/icons";
import { settingsService, type LangChoice, type ThemeChoice } from "../foundation/platformAdapter";
import { tabIcons, type TabId } from "./appContext";
import { Avatar, menuKeys, usePopover } from "./kit/index";
import { useUniqueId } from "../foundation/ids";

export function accountDisplayName(account: Pick<Account, "firstName" | "lastName" | "email">): string {
  const name = [account.firstName, account.lastName]
    .map((p) => (typeof p === "string" ? p.trim() : ""))
    .filter((p) => p !== "")
    .join(" ");
  if (name) return name;
  const at = account.email.indexOf("@");
  return at >= 0 ? account.email.slice(0, at) : account.email;
}

const accountTabs: readonly TabId[] = ["profile", "sites", "integrations"];
const themeChoices: readonly { choice: ThemeChoice; icon: IconName }[] = [
  { choice: "auto", icon: "contrast" },
  { choice: "light", icon: "sun" },
  { choice: "dark", icon: "moon" },
];
const langChoices: readonly LangChoice[] = ["auto", "fr", "en"];

export interface AccountMenuProps {
  account: Account;
  tab: TabId;
  go: (tab: TabId) => void;
  signOut: () => void;
}

export function AccountMenu({ account, tab, go, signOut }: AccountMenuProps) {
  const { t } = useI18n();
  const { open, setOpen, ref } = usePopover();
  const [theme, setTheme] = useState<ThemeChoice>(() => settingsService()?.theme() ?? "auto");
  const lang: LangChoice = settingsService()?.lang() ?? "auto";
  const name = accountDisplayName(account);
  const onOwnPage = accountTabs.includes(tab);
  const ids = useUniqueId();

  const pickTheme = (choice: ThemeChoice) => {
    setTheme(choice);
    settingsService()?.setTheme(choice);
  };
  const pickLang = (choice: LangChoice) => {
    if (choice !== lang) settingsService()?.setLang(choice);
  };

  return (
    <div class="qd-acct" ref={ref}>
      {open && (
        <div class="qd-pop qd-acct-pop">
          <div class="qd-acct-head">
            <strong class="qd-acct-name">{name}</strong>
            <span class="qd-acct-email">{account.email}</span>
          </div>
          <div class="qd-pop-sep" role="separator" />
          <div class="qd-acct-menu" role="menu" aria-label={name} onKeyDown={menuKeys}>
            {accountTabs.map((id) => (
              <button
                type="button"
                key={id}
                role="menuitem"
                tabIndex={-1}
                class={"qd-pop-item" + (id === tab ? " is-active" : "")}
                onClick={() => {
                  setOpen(false);
                  go(id);
                }}
              >
                <Icon name={tabIcons[id]} size={16} />
                <span>{t.nav[id]}</span>
              </button>
            ))}
            <div class="qd-pop-sep" role="separator" />
            {/* choices in a menu are checked menu items: the arrows pass over them without choosing (a language reloads the interface) */}
            <div class="qd-pop-setting" role="group" aria-labelledby={ids + "theme"}>
              <span id={ids + "theme"}>{t.appearance}</span>
              <div class="qd-track qd-seg">
                {themeChoices.map(({ choice, icon }) => (
                  <button
                    type="button"
                    key={choice}
                    role="menuitemradio"
                    tabIndex={-1}
                    aria-checked={theme === choice}
                    aria-label={t.themes[choice]}
                    title={t.themes[choice]}
                    class={theme === choice ? "is-on" : undefined}
                    onClick={() => pickTheme(choice)}
                  >
                    <Icon name={icon} size={15} />
                  </button>
                ))}
              </div>
            </div>
            <div class="qd-pop-setting" role="group" aria-labelledby={ids + "lang"}>
              <span id={ids + "lang"}>{t.language}</span>
              <div class="qd-track qd-seg qd-seg-text">
                {langChoices.map((choice) => (
                  <button
                    type="button"
                    key={choice}
                    role="menuitemradio"
                    tabIndex={-1}
                    aria-checked={lang === choice}
                    class={lang === choice ? "is-on" : undefined}
                    onClick={() => pickLang(choice)}
                  >
                    {choice === "auto" ? t.langAuto : choice.toUpperCase()}
                  </button>
                ))}
              </div>
            </div>
            <div class="qd-pop-sep" role="separator" />
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              class="qd-pop-item is-danger"
              onClick={() => {
                setOpen(false);
                signOut();
              }}
            >
              <Icon name="logout" size={16} />
              <span>{t.signOut}</span>
            </button>
          </div>
        </div>
      )}
      <button
        type="button"
        class={"qd-acct-btn" + (onOwnPage ? " is-active" : "") + (open ? " is-open" : "")}
        aria-expanded={open}
        title={name}
        onClick={() => setOpen(!open)}
      >
        <Avatar first={account.firstName} last={account.lastName} email={account.email} size={32} />
        <strong class="qd-acct-who">{name}</strong>
        <Icon name="updown" size={16} />
      </button>
    </div>
  );
}
