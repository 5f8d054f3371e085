import type { SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { PageHeader } from "../../app-shell/kit";
import { SiteGate, SitePicker } from "../../app-shell/site";
import { SiteStats } from "./SiteStats";

export function StatsPage() {
  const { t } = useI18n();
  return (
    <div class="qd-page">
      <PageHeader title={t.statsTitle} text={t.statsText} action={<SitePicker />} />
      <SiteGate needDomain={false} skeleton="stats">
        {(site: SiteDetail) => <SiteStats key={site.id} site={site} />}
      </SiteGate>
    </div>
  );
}
