// The dashboard's QR codes tab: the page head, then the selected site's list
// behind the site gate.

import { useEffect, useRef } from "preact/hooks";
import { fetchQrCodes } from "../../foundation/account/endpoints";
import { useI18n } from "../../foundation/i18n";
import { PageHeader } from "../../app-shell/kit";
import { useAppContext } from "../../app-shell/appContext";
import { SiteGate, SitePicker } from "../../app-shell/site";
import { QrCodeList, type EarlyCodes } from "./QrCodeList";

export function QrCodesPage() {
  const { t } = useI18n();
  const { siteId } = useAppContext();
  // The codes do not wait for the site's detail: both requests go out at once,
  // and the list takes this answer when it mounts for that site.
  const early = useRef<EarlyCodes | null>(null);
  useEffect(() => {
    if (!siteId) return;
    const answer = fetchQrCodes(siteId);
    answer.catch(() => undefined); // the list reports it, if it ever mounts
    early.current = { siteId, answer };
  }, [siteId]);
  return (
    <div class="qd-page">
      <PageHeader title={t.qrTitle} text={t.qrText} action={<SitePicker />} />
      <SiteGate skeleton="qrpage">{(site) => <QrCodeList key={site.id} site={site} early={early} />}</SiteGate>
    </div>
  );
}
