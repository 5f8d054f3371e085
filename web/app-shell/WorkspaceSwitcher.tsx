// The sidebar's site selector: the selected space and a pop-up of the
// account's own spaces and those shared with it.

import type { SiteSummary } from "../foundation/account/records";
import { useI18n } from "../foundation/i18n";
import { Icon } from "../foundation/icons";
import { firstCharacter, rovingKeys, usePopover } from "./kit/index";
import { useUniqueId } from "../foundation/ids";

const optionKeys = rovingKeys("vertical", '[role="option"]');

export function siteDisplayName(site: Pick<SiteSummary, "id" | "name" | "shortName">): string {
  return site.name || site.shortName || site.id;
}

export function SpaceMark({ space, size }: { space: SiteSummary | null; size?: number }) {
  const style = size ? { width: size + "px", height: size + "px" } : undefined;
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
  siteId: string | null;
  onPick: (id: string) => void;
  onManage: () => void;
}

export function WorkspaceSwitcher({ spaces, siteId, onPick, onManage }: WorkspaceSwitcherProps) {
  const { t } = useI18n();
  const { open, setOpen, ref } = usePopover();
  const groupId = useUniqueId();
  const current = spaces ? (spaces.find((s) => s.id === siteId) ?? spaces[0] ?? null) : null;
  const title = current ? t.workspace + " · " + siteDisplayName(current) : t.workspace;
  const groups = spaces
    ? [
        { title: t.spaces, list: spaces.filter((s) => !s.shared) },
        { title: t.sharedWithMe, list: spaces.filter((s) => s.shared) },
      ].filter((g) => g.list.length > 0)
    : [];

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
        <SpaceMark space={current} size={30} />
        <span class="qd-ws-text">
          <span class="qd-ws-label">{t.workspace}</span>
          <strong class="qd-ws-name">{current ? siteDisplayName(current) : "…"}</strong>
        </span>
        <Icon name="updown" size={16} />
      </button>
      {open && spaces && (
        <div class="qd-pop qd-ws-pop">
          <div class="qd-ws-list" role="listbox" aria-label={t.workspace} onKeyDown={optionKeys}>
            {groups.map((g, gi) => (
              <div class="qd-ws-group" key={g.title} role="group" aria-labelledby={groupId + gi}>
                <div class="qd-side-title" id={groupId + gi}>
                  {g.title}
                </div>
                {g.list.map((s) => {
                  const active = current?.id === s.id;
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
                        <span class="qd-space-name">{siteDisplayName(s)}</span>
                        {s.shared && s.role && <small class="qd-space-role">{t.roles[s.role]}</small>}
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
            <span>{t.addSite}</span>
          </button>
        </div>
      )}
    </div>
  );
}
