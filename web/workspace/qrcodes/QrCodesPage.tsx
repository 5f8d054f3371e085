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
  const { siteId, siteDetail } = useAppContext();
  // The codes are asked for as the tab is shown, not once the site gate has
  // let the list mount: a site already known answers at once, before the
  // first paint. Only a site whose list can show is asked.
  useLayoutEffect(() => {
    if (!siteId) return;
    let live = true;
    siteDetail(siteId).then(
      (site) => {
        if (live && site.collection && site.domain) startCodesRequest(siteId);
      },
      () => undefined,
    );
    return () => {
      live = false;
      dropCodesRequest();
    };
  }, [siteId, siteDetail]);
  return (
    <div class="qd-page">
      <PageHeader title={t.qrTitle} text={t.qrText} action={<SitePicker />} />
      <SiteGate skeleton="qrpage">{(site) => <QrCodeList key={site.id} site={site} />}</SiteGate>
    </div>
  );
}
