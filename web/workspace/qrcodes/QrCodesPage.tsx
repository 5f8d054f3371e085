// The dashboard's QR codes tab: the page head, then the selected site's list
// behind the site gate.

import { useI18n } from "../../foundation/i18n";
import { PageHeader } from "../../app-shell/kit";
import { QrCodeList } from "./QrCodeList";
import { PageSiteGate, PageSitePicker } from "./siteSlot";

export function QrCodesPage() {
  const { t } = useI18n();
  return (
    <div class="qd-page">
      <PageHeader title={t.qrTitle} text={t.qrText} action={<PageSitePicker />} />
      <PageSiteGate skeleton="qrpage">{(site) => <QrCodeList key={site.id} site={site} />}</PageSiteGate>
    </div>
  );
}
