// One page per tab. A page that has not landed yet shows a plain stand-in
// with its title, so the whole interface always builds.

import type { FunctionComponent } from "preact";
import { useI18n } from "../foundation/i18n";
import type { TabId } from "./appContext";

function placeholder(tab: TabId): FunctionComponent {
  const Page = () => {
    const { t } = useI18n();
    return (
      <div class="qd-page" data-page={tab}>
        <h1>{t.nav[tab]}</h1>
      </div>
    );
  };
  Page.displayName = "Placeholder(" + tab + ")";
  return Page;
}

export const pages: Readonly<Record<TabId, FunctionComponent>> = {
  overview: placeholder("overview"),
  qrcodes: placeholder("qrcodes"),
  stats: placeholder("stats"),
  sites: placeholder("sites"),
  integrations: placeholder("integrations"),
  profile: placeholder("profile"),
};
