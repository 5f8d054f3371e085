// One site of the account: its state, domain and publication facts, the scan
// counting switch, the ways into its codes and members, and its disconnection.

import { useEffect, useState } from "preact/hooks";
import { isAccessExpired, useAppContext } from "../../app-shell/appContext";
import { Card, ConfirmModal, Skeleton, Switch, firstCharacter } from "../../app-shell/kit";
import { disconnectSite, setSiteCountScans } from "../../foundation/account/endpoints";
import { siteRole, type SiteDetail, type SiteSummary } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { MembersDialog, siteTitle } from "./MembersDialog";

function siteMark(site: SiteSummary): string {
  return firstCharacter(site.name || site.shortName || "") || "?";
}

export function SiteCard({ site }: { site: SiteSummary }) {
  const { t, toast, errorText } = useI18n();
  const { date } = useFormatters();
  const { siteDetail, expiredSites, patchSiteDetail, reload, setSiteId, go } = useAppContext();
  const [loaded, setDetail] = useState<SiteDetail | null>(null);
  // The detail request's failure: its placeholders end there.
  const [failure, setFailure] = useState<unknown>(null);
  const [confirming, setConfirming] = useState(false);
  const [disconnecting, setDisconnecting] = useState(false);
  const [membersOpen, setMembersOpen] = useState(false);

  // a site that lost its connection (a disconnection, a reload) shows no detail
  const detail = site.connected ? loaded : null;
  const role = siteRole(site);
  const isOwner = role === "owner";

  useEffect(() => {
    if (!site.connected) return;
    let live = true;
    setFailure(null);
    siteDetail(site.id).then(
      (d) => {
        if (live) setDetail(d);
      },
      (error: unknown) => {
        if (live) setFailure(error ?? new Error("detail"));
      },
    );
    return () => {
      live = false;
    };
  }, [site.id, site.connected, siteDetail]);

  const toggleCounting = async (on: boolean) => {
    setDetail((d) => (d ? { ...d, countScans: on } : d));
    try {
      await setSiteCountScans(site.id, on);
      patchSiteDetail(site.id, { countScans: on });
    } catch (error) {
      setDetail((d) => (d ? { ...d, countScans: !on } : d));
      toast(errorText(error), "error");
    }
  };

  const runDisconnect = async () => {
    setDisconnecting(true);
    try {
      await disconnectSite(site.id);
      toast(t.disconnectedDone);
      setConfirming(false);
      await reload();
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setDisconnecting(false);
    }
  };

  const failed = site.connected && !detail && failure !== null;
  // the summary says connected, but the site's access has expired: told as
  // every page tells it, from what the shell has learnt
  const expired = site.connected && !detail && (expiredSites.has(site.id) || (failed && isAccessExpired(failure)));
  const connectedNow = site.connected && !expired;

  const status = site.shared
    ? t.sharedBy(site.owner ?? "")
    : site.hosted
      ? t.hostedLabel
      : connectedNow
        ? t.connected
        : t.disconnected;

  const loadingDetail = site.connected && !detail && !failed;
  const domainValue = loadingDetail ? (
    <Skeleton w="70%" h={14} />
  ) : (
    (site.connected && detail?.domain) || "—"
  );

  let secondFact;
  if (site.hosted) {
    const slug = detail?.collection?.slug;
    secondFact = (
      <div>
        <dt>{t.hostedAddress}</dt>
        <dd>{detail && slug ? (detail.domain ?? "") + "/" + slug + "/…" : loadingDetail ? <Skeleton w="70%" h={14} /> : "—"}</dd>
      </div>
    );
  } else {
    secondFact = (
      <div>
        <dt>Webflow</dt>
        <dd>{site.lastPublished ? t.publishedOn(date(site.lastPublished)) : t.neverPublished}</dd>
      </div>
    );
  }

  return (
    <Card className="qd-site">
      <div class="qd-site-head">
        <span class="qd-site-icon" aria-hidden="true">
          {siteMark(site)}
        </span>
        <div class="qd-site-title">
          <h3>{siteTitle(site)}</h3>
          <span class={"qd-status " + (connectedNow ? "is-on" : "is-off")}>{status}</span>
          {site.shared && <span class="qd-pill qd-pill-soft qd-role-pill">{t.roles[role]}</span>}
        </div>
      </div>

      <dl class="qd-site-meta">
        <div>
          <dt>{t.domainLabel}</dt>
          <dd>{domainValue}</dd>
        </div>
        {secondFact}
      </dl>

      {failed && <p class="qd-form-error">{errorText(failure)}</p>}

      {detail && (role === "owner" || role === "admin") && (
        <div class="qd-check qd-check-switch">
          <Switch on={detail.countScans} onChange={toggleCounting} label={t.countScans} />
          <span>
            <strong>{t.countScans}</strong>
            <small>{t.countScansHint}</small>
          </span>
        </div>
      )}

      <div class="qd-site-actions">
        {connectedNow && (
          <button
            type="button"
            class="qd-btn qd-btn-small"
            onClick={() => {
              setSiteId(site.id);
              go("qrcodes");
            }}
          >
            <Icon name="qr" size={16} />
            {t.nav.qrcodes}
          </button>
        )}
        {connectedNow && (
          <button type="button" class="qd-btn qd-btn-small" onClick={() => setMembersOpen(true)}>
            <Icon name="users" size={16} />
            {t.members}
          </button>
        )}
        {site.designerUrl && (
          <a class="qd-btn qd-btn-small" href={site.designerUrl} target="_blank" rel="noopener noreferrer">
            {t.openDesigner}
            <Icon name="external" size={14} />
          </a>
        )}
        {isOwner && !site.hosted && (
          <button type="button" class="qd-link qd-link-danger" onClick={() => setConfirming(true)}>
            {t.disconnect}
          </button>
        )}
      </div>

      {confirming && (
        <ConfirmModal
          title={t.disconnectTitle}
          confirmLabel={t.disconnect}
          onConfirm={() => void runDisconnect()}
          onClose={() => setConfirming(false)}
          disabled={disconnecting}
          busy={disconnecting}
        >
          <p class="qd-muted">{t.disconnectText}</p>
        </ConfirmModal>
      )}

      {membersOpen && <MembersDialog site={site} onClose={() => setMembersOpen(false)} />}
    </Card>
  );
}
