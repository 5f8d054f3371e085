// One page per tab; the shell mounts exactly one of them at a time.

import type { FunctionComponent } from "preact";
import { IntegrationsPage } from "../insights/integrations/index";
import { OverviewPage } from "../insights/overview/index";
import { ProfilePage } from "../insights/profile/index";
import { SitesPage } from "../insights/sites/index";
import { StatsPage } from "../insights/stats/index";
import { QrCodesPage } from "../workspace/qrcodes/index";
import type { TabId } from "./appContext";

export const pages: Readonly<Record<TabId, FunctionComponent>> = {
  overview: OverviewPage,
  qrcodes: QrCodesPage,
  stats: StatsPage,
  sites: SitesPage,
  integrations: IntegrationsPage,
  profile: ProfilePage,
};
