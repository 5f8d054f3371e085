// Every site of the account as a card, with the way to connect another one.

import { useAppContext } from "../../app-shell/appContext";
import { Card, EmptyState, PageHeader, SkeletonPanel } from "../../app-shell/kit";
import { AccountFailureCard, useAccountFailure } from "../../app-shell/site";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { SiteCard } from "./SiteCard";
import "./sites.css";

export function SitesPage() {
  const { t } = useI18n();
  const { sites, authUrl } = useAppContext();
  const failure = useAccountFailure();
  return (
    <div class="qd-page">
      <PageHeader
        title={t.sitesTitle}
        action={
          <a class="qd-btn qd-btn-primary" href={authUrl} target="_blank" rel="noopener noreferrer">
            <Icon name="plus" size={16} />
            {t.connectSite}
          </a>
        }
      />
      {sites === null ? (
        <SkeletonPanel kind="cards" />
      ) : failure !== null ? (
        <AccountFailureCard text={failure} />
      ) : sites.length === 0 ? (
        <Card>
          <EmptyState icon="sites" title={t.noSitesTitle} text={t.noSitesText} />
        </Card>
      ) : (
        <div class="qd-site-grid">
          {sites.map((site) => (
            <SiteCard key={site.id} site={site} />
          ))}
        </div>
      )}
    </div>
  );
}
