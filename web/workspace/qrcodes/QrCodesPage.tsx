// The dashboard's QR codes tab: the page head, then the selected site's list
// behind the site gate.

import { useLayoutEffect } from "preact/hooks";
import { useI18n } from "../../foundation/i18n";
import { useAppContext } from "../../app-shell/appContext";
import { PageHeader } from "../../app-shell/kit";
import { SiteGate, SitePicker } from "../../app-shell/site";
import { dropCodesRequest, startCodesRequest } from "./codesRequest";
import { QrCodeList } from "./QrCodeList";

export function QrCodesPage() {
  const { t } = useI18n();
  const { siteId } = useAppContext();
  // The codes are asked for as the tab is shown, before its first paint, and
  // do not wait for the site's detail: both requests go out at once, and the
  // list takes this answer when the site gate lets it mount for that site.
  useLayoutEffect(() => {
    if (!siteId) return;
    startCodesRequest(siteId);
    return dropCodesRequest;
  }, [siteId]);
  return (
    <div class="qd-page">
      <PageHeader title={t.qrTitle} text={t.qrText} action={<SitePicker />} />
      <SiteGate skeleton="qrpage">{(site) => <QrCodeList key={site.id} site={site} />}</SiteGate>
    </div>
  );
}
