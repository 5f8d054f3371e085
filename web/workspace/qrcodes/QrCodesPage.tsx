// The dashboard's QR codes tab: the page head, then the selected site's list
// behind the site gate.

import { useI18n } from "../../foundation/i18n";
import { PageHeader } from "../../app-shell/kit";
import { SiteGate, SitePicker } from "../../app-shell/site";
import { QrCodeList } from "./QrCodeList";

export function QrCodesPage() {
  const { t } = useI18n();
  return (
    <div class="qd-page">
      <PageHeader title={t.qrTitle} text={t.qrText} action={<SitePicker />} />
      <SiteGate skeleton="qrpage">{(site) => <QrCodeList key={site.id} site={site} />}</SiteGate>
    </div>
  );
}
