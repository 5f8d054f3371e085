// The sidebar's site selector: the selected space and a pop-up of the
// account's own spaces and those shared with it. When the account could not
// be loaded, the pop-up holds the failure and the way to load it again.

import type { SiteSummary } from "../foundation/account/records";
import { useEffect } from "preact/hooks";
import { useI18n } from "../foundation/i18n";
import { Icon } from "../foundation/icons";
import { firstCharacter, rovingKeys, usePopover } from "./kit/index";
import { useUniqueId } from "../foundation/ids";
import { AccountRetryButton, useAccountFailure } from "./site/index";

const optionKeys = rovingKeys("vertical", '[role="option"]');

export function siteDisplayName(site: Pick<SiteSummary, "id" | "name" | "shortName">): string {
  return site.name || site.shortName || site.id;
}

export function SpaceMark({ space, size, failed = false }: { space: SiteSummary | null; size?: number; failed?: boolean }) {
  const style = size ? { width: size + "px", height: size + "px" } : undefined;
  if (failed) {
    return (
      <span class="qd-space-mark is-failed" style={style} aria-hidden="true">
        <Icon name="alert" size={16} />
      </span>
    );
  }
  if (!space) return <span class="qd-space-mark is-empty" style={style} aria-hidden="true" />;
  const cls = "qd-space-mark" + (space.hosted ? " is-hosted" : "") + (space.shared ? " is-shared" : "");
  return (
    <span class={cls} style={style} aria-hidden="true">
      {firstCharacter(siteDisplayName(space))}
    </span>
  );
}

export interface WorkspaceSwitcherProps {
  /** Undefined while the shell's first account load runs. */
  spaces: SiteSummary[] | undefined;
  /** The spaces whose access is known to have expired. */
  expired?: ReadonlySet<string>;
  siteId: string | null;
  onPick: (id: string) => void;
  onManage: () => void;
}

const noneExpired: ReadonlySet<string> = new Set();

export function WorkspaceSwitcher({ spaces, expired = noneExpired, siteId, onPick, onManage }: WorkspaceSwitcherProps) {
  const { t } = useI18n();
  const { open, setOpen, ref } = usePopover();
  const groupId = useUniqueId();
  const failure = useAccountFailure();
  const current = spaces ? (spaces.find((s) => s.id === siteId) ?? spaces[0] ?? null) : null;
  // "…" only while the first load runs: after it, a name, the failure or the want of a site
  const name = current ? siteDisplayName(current) : failure !== null ? t.spacesNotLoaded : spaces ? t.connectSite : "…";
  const title = current
    ? t.workspace + " · " + name + (expired.has(current.id) ? " · " + t.disconnected : "")
    : failure !== null
      ? t.workspace + " · " + failure
      : t.workspace;
  const groups = spaces
    ? [
        { title: t.spaces, list: spaces.filter((s) => !s.shared) },
        { title: t.sharedWithMe, list: spaces.filter((s) => s.shared) },
      ].filter((g) => g.list.length > 0)
    : [];

  // the pop-up's only control then; the kit focuses options and menu items alone
  useEffect(() => {
    if (open && failure !== null) ref.current?.querySelector<HTMLElement>(".qd-ws-pop button")?.focus();
  }, [open, failure !== null]);

  return (
    <div class="qd-ws" ref={ref}>
      <button
        type="button"
        class={"qd-ws-btn" + (open ? " is-open" : "")}
        aria-expanded={open}
        disabled={!spaces}
        title={title}
        onClick={() => setOpen(!open)}
      >
        <SpaceMark space={current} size={30} failed={failure !== null} />
        <span class="qd-ws-text">
          <span class="qd-ws-label">{t.workspace}</span>
          <strong class="qd-ws-name">{name}</strong>
        </span>
        <Icon name="updown" size={16} />
      </button>
      {open && failure !== null && (
        <div class="qd-pop qd-ws-pop">
          <p class="qd-ws-failure">{failure}</p>
          <AccountRetryButton className="qd-btn qd-btn-small qd-ws-retry" />
        </div>
      )}
      {open && spaces && failure === null && (
        <div class="qd-pop qd-ws-pop">
          <div class="qd-ws-list" role="listbox" aria-label={t.workspace} onKeyDown={optionKeys}>
            {groups.map((g, gi) => (
              <div class="qd-ws-group" key={g.title} role="group" aria-labelledby={groupId + gi}>
                <div class="qd-side-title" id={groupId + gi}>
                  {g.title}
                </div>
                {g.list.map((s) => {
                  const active = current?.id === s.id;
                  const role = s.shared && s.role ? t.roles[s.role] : null;
                  return (
                    <button
                      type="button"
                      key={s.id}
                      role="option"
                      aria-selected={active}
                      tabIndex={active ? 0 : -1}
                      class={"qd-space" + (active ? " is-active" : "")}
                      onClick={() => {
                        setOpen(false);
                        onPick(s.id);
                      }}
                    >
                      <SpaceMark space={s} />
                      <span class="qd-space-text">
                        <span class="qd-space-name" title={siteDisplayName(s)}>
                          {siteDisplayName(s)}
                        </span>
                        {role && <small class="qd-space-role">{role}</small>}
                        {expired.has(s.id) && <small class="qd-space-off">{t.disconnected}</small>}
                      </span>
                      {active && <Icon name="check" size={16} />}
                    </button>
                  );
                })}
              </div>
            ))}
          </div>
          <div class="qd-pop-sep" role="separator" />
          <button
            type="button"
            class="qd-pop-item"
            onClick={() => {
              setOpen(false);
              onManage();
            }}
          >
            <Icon name="plus" size={16} />
            <span class="qd-pop-item-text" title={t.addSite}>
              {t.addSite}
            </span>
          </button>
        </div>
      )}
    </div>
  );
}
