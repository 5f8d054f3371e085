// Shown wherever a page needs a connected site and the account has none: the
// way to connect one goes through the service's sign-in page. An empty list
// that a failed account load left behind is no such account: there the
// failure shows, with a way to load the account again.

import { useState } from "preact/hooks";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../appContext";
import { Card, EmptyState, Spinner } from "../kit/index";

/** The text of the account load's failure when it left no site to show, else null. */
export function useAccountFailure(): string | null {
  const { sites, loadFailure } = useAppContext();
  const { errorText } = useI18n();
  return sites !== null && sites.length === 0 && loadFailure !== null ? errorText(loadFailure.error) : null;
}

/** Loads the account again through the shell; busy until that load has ended. */
export function AccountRetryButton({ className = "qd-btn" }: { className?: string }) {
  const { reload } = useAppContext();
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const retry = () => {
    setBusy(true);
    void reload().finally(() => setBusy(false));
  };
  return (
    <button type="button" class={className} disabled={busy} aria-busy={busy || undefined} onClick={retry}>
      {busy && <Spinner size={16} />}
      {t.retry}
    </button>
  );
}

export function AccountFailureCard({ text }: { text: string }) {
  return (
    <Card>
      <EmptyState icon="alert" title={text} action={<AccountRetryButton />} />
    </Card>
  );
}

export function NoSitesCard() {
  const { authUrl } = useAppContext();
  const { t } = useI18n();
  const failure = useAccountFailure();
  if (failure !== null) return <AccountFailureCard text={failure} />;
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
