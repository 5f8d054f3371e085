// The site gate and site picker that the page places around its list.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { SiteDetail } from "../../foundation/account/records";
import { useAppContext } from "../../app-shell/appContext";
import { Skeletons } from "../../app-shell/kit";

// Replaced by the shared gate once it is part of the build: this one only
// loads the selected site's detail and shows the list.
export function PageSiteGate({ children }: { children: (site: SiteDetail) => ComponentChildren; skeleton?: string }) {
  const { siteId, siteDetail } = useAppContext();
  const [site, setSite] = useState<SiteDetail | null>(null);
  useEffect(() => {
    if (!siteId) return;
    let live = true;
    siteDetail(siteId).then(
      (d) => live && setSite(d),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [siteId, siteDetail]);
  return site ? <>{children(site)}</> : <Skeletons kind="qrpage" />;
}

export function PageSitePicker() {
  return null;
}
