// The dashboard that the sign-in gate shows once the account has loaded: the
// shell with its page table, one page per tab. Composed here, at the top, so
// that foundation/ imports no other folder of web/ and app-shell/ none of the
// page folders.

import { DashboardRoot, type PageTable } from "./app-shell/AppShell";
import type { AccountSummary } from "./foundation/account/records";
import type { Lang } from "./foundation/preferences";
import { IntegrationsPage } from "./insights/integrations/index";
import { OverviewPage } from "./insights/overview/index";
import { ProfilePage } from "./insights/profile/index";
import { SitesPage } from "./insights/sites/index";
import { StatsPage } from "./insights/stats/index";
import { QrCodesPage } from "./workspace/qrcodes/index";

export const pages: PageTable = {
  overview: OverviewPage,
  qrcodes: QrCodesPage,
  stats: StatsPage,
  sites: SitesPage,
  integrations: IntegrationsPage,
  profile: ProfilePage,
};

export function Dashboard(props: { lang: Lang; summary: AccountSummary; sessionInMemory?: boolean }) {
  return <DashboardRoot {...props} variant="app" pages={pages} />;
}
