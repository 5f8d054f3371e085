// The dashboard's QR codes tab: the page head, then the selected site's list
// behind the site gate.

import { useI18n } from "../../foundation/i18n";
import { PageHeader } from "../../app-shell/kit";
import { SiteGate, SitePicker } from "../../app-shell/site";
import { requestCodes } from "./codesRequest";
import { QrCodeList } from "./QrCodeList";

export function QrCodesPage() {
  const { t } = useI18n();
  // The codes are asked for with each load of the site's detail, before the
  // first paint, and do not wait for it: the list mounted under that load
  // takes the answer.
  return (
    <div class="qd-page">
      <PageHeader title={t.qrTitle} text={t.qrText} action={<SitePicker />} />
      <SiteGate skeleton="qrpage" prefetch={requestCodes}>
        {(site, early) => <QrCodeList key={site.id} site={site} early={early} />}
      </SiteGate>
    </div>
  );
}
