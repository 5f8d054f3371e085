// What can reach the account: the Webflow sites, the service's client
// applications with their connections, and the older connections; each
// connection can be taken away.

import { useCallback, useEffect, useState } from "preact/hooks";
import { siteReachable, useAppContext } from "../../app-shell/appContext";
import { Card, ConfirmModal, PageHeader, Skeleton } from "../../app-shell/kit";
import { AccountRetryButton, useAccountFailure } from "../../app-shell/site";
import { deleteConnection, deleteLegacyConnections, fetchConnections } from "../../foundation/account/endpoints";
import type { ConnectionsInfo } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { serviceBase, restartApp } from "../../foundation/platformAdapter";
import { siteTitle } from "../sites/MembersDialog";
import {
  connectableTools,
  desktopToolIcon,
  legacyIcon,
  toolMarks,
  toolPageUrl,
  webflowMark,
} from "./tools";
import "./integrations.css";

export function IntegrationMark({ mark, icon }: { mark?: string; icon: string }) {
  const known = mark !== undefined && Object.prototype.hasOwnProperty.call(toolMarks, mark) ? toolMarks[mark] : null;
  const paths = known ? known.paths : [icon];
  return (
    <span class="qd-int-mark" aria-hidden="true">
      <svg width="22" height="22" viewBox={known ? known.viewBox : "0 0 24 24"}>
        {paths.map((d, i) => (
          <path key={i} d={d} fill="currentColor" fill-rule="evenodd" />
        ))}
      </svg>
    </span>
  );
}

interface Pending {
  /** null: every older connection at once. */
  id: string | null;
  name: string;
  self: boolean;
}

const time = (iso: string) => new Date(iso).getTime();

export function IntegrationsPage() {
  const { t, lang, toast, errorText } = useI18n();
  const { when } = useFormatters();
  const { sites, expiredSites, go, authUrl } = useAppContext();
  // the shell's site list could not be had: no "Not connected" for it
  const sitesFailure = useAccountFailure();
  const [info, setInfo] = useState<ConnectionsInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    setError(null);
    try {
      setInfo(await fetchConnections());
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [errorText]);

  useEffect(() => {
    void load();
    // loads once at mount; later loads follow disconnections
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const runDisconnect = async () => {
    if (!pending) return;
    const target = pending;
    setBusy(true);
    try {
      if (target.id === null) await deleteLegacyConnections();
      else await deleteConnection(target.id);
      toast(t.intDisconnected(target.name));
      setPending(null);
      // the service no longer takes this client's tokens: back to sign-in
      if (target.self) restartApp();
      else void load();
    } catch (failure) {
      toast(errorText(failure), "error");
    } finally {
      setBusy(false);
    }
  };

  const webflowSites = (sites ?? []).filter((s) => !s.hosted && !s.shared);
  const base = serviceBase();

  let grid;
  if (error !== null) {
    grid = <div class="qd-form-error">{error}</div>;
  } else if (!info) {
    grid = (
      <div class="qd-int-grid" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <Card key={i} className="qd-int-card">
            <Skeleton w="40%" h={18} />
            <Skeleton w="70%" h={12} />
          </Card>
        ))}
      </div>
    );
  } else {
    grid = (
      <div class="qd-int-grid">
        {connectableTools.map((tool) => {
          const list = info.connections.filter((c) => c.app === tool.id);
          const on = list.length > 0;
          return (
            <Card key={tool.id} className={"qd-int-card" + (on ? " is-on" : "")}>
              <div class="qd-int-head">
                <IntegrationMark mark={tool.mark} icon={desktopToolIcon} />
                <div class="qd-int-name">
                  <strong>{tool.name}</strong>
                  <span class={on ? "qd-int-count" : "qd-int-sub"}>
                    {on ? t.intConnections(list.length) : t.intNotConnected}
                  </span>
                </div>
                {!on && (
                  <a
                    class="qd-btn qd-btn-small"
                    href={toolPageUrl(base, tool.page, lang)}
                    target="_blank"
                    rel="noopener noreferrer"
                  >
                    {t.intInstall}
                    <Icon name="external" size={14} />
                  </a>
                )}
              </div>
              {on && (
                <ul class="qd-int-list" role="list">
                  {list.map((c) => {
                    const self = c.id === info.current;
                    return (
                      <li key={c.id} class="qd-int-row">
                        <span class="qd-int-dot" aria-hidden="true" />
                        <div class="qd-int-when">
                          <div class="qd-int-on">
                            {t.intConnectedOn(when(time(c.createdAt)))}
                            {self && (
                              <>
                                {" · "}
                                <span class="qd-int-this">{t.intThisApp}</span>
                              </>
                            )}
                          </div>
                          <div class="qd-int-used">{t.intLastUsed(when(time(c.lastUsedAt)))}</div>
                        </div>
                        <button
                          type="button"
                          class="qd-link qd-link-danger"
                          onClick={() => setPending({ id: c.id, name: tool.name, self })}
                        >
                          {t.intDisconnect}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </Card>
          );
        })}
        {info.legacy > 0 && (
          <Card className="qd-int-card qd-int-legacy">
            <div class="qd-int-head">
              <IntegrationMark icon={legacyIcon} />
              <div class="qd-int-name">
                <strong>{t.intLegacyTitle}</strong>
                <span class="qd-int-sub">{t.intLegacyText(info.legacy)}</span>
              </div>
              <button
                type="button"
                class="qd-link qd-link-danger"
                onClick={() => setPending({ id: null, name: t.intLegacyTitle, self: false })}
              >
                {t.intDisconnect}
              </button>
            </div>
          </Card>
        )}
      </div>
    );
  }

  return (
    <div class="qd-page">
      <PageHeader title={t.intTitle} text={t.intText} />

      <Card className="qd-int-card qd-int-webflow">
        <div class="qd-int-head">
          <IntegrationMark icon={webflowMark} />
          <div class="qd-int-name">
            <strong class="qd-int-title">Webflow</strong>
            {sites === null ? (
              // the shell's site list is still loading: neither count nor "Not connected" yet
              <Skeleton w="40%" h={12} />
            ) : sitesFailure !== null ? (
              <span class="qd-int-sub">{sitesFailure}</span>
            ) : (
              <span class="qd-int-sub">
                {webflowSites.length > 0 ? t.intWebflowSites(webflowSites.length) : t.intNotConnected}
              </span>
            )}
          </div>
          {sites === null ? null : sitesFailure !== null ? (
            <AccountRetryButton className="qd-btn qd-btn-small" />
          ) : webflowSites.length > 0 ? (
            <button type="button" class="qd-btn qd-btn-small" onClick={() => go("sites")}>
              {t.intManageSites}
            </button>
          ) : (
            <a class="qd-btn qd-btn-small qd-btn-primary" href={authUrl} target="_blank" rel="noopener noreferrer">
              {t.connectSite}
            </a>
          )}
        </div>
        {webflowSites.length > 0 && (
          <ul class="qd-int-list" role="list">
            {webflowSites.map((s) => (
              <li key={s.id} class="qd-int-row">
                <span class={"qd-status " + (siteReachable(s, expiredSites) ? "is-on" : "is-off")}>
                  {siteReachable(s, expiredSites) ? t.connected : t.disconnected}
                </span>
                <strong>{siteTitle(s)}</strong>
              </li>
            ))}
          </ul>
        )}
        <p class="qd-int-note">{t.intWebflowNote}</p>
      </Card>

      {grid}

      {pending && (
        <ConfirmModal
          title={t.intConfirmTitle(pending.name)}
          confirmLabel={t.intDisconnect}
          onConfirm={() => void runDisconnect()}
          onClose={() => setPending(null)}
          disabled={busy}
          busy={busy}
        >
          <p class="qd-muted">{pending.self ? t.intConfirmSelf : t.intConfirmText(pending.name)}</p>
        </ConfirmModal>
      )}
    </div>
  );
}
