// Shown wherever a page needs a connected site and the account has none: the
// way to connect one goes through the service's sign-in page.

import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../appContext";
import { Card, EmptyState } from "../kit/index";

export function NoSitesCard() {
  const { authUrl } = useAppContext();
  const { t } = useI18n();
  return (
    <Card>
      <EmptyState
        icon="sites"
        title={t.noSitesTitle}
        text={t.noSitesText}
        action={
          <a class="qd-btn qd-btn-primary" href={authUrl}>
            <Icon name="plus" size={16} />
            {t.connectSite}
          </a>
        }
      />
    </Card>
  );
}
