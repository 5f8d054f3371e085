// Who works on a site: the owner and the members, with invitations, role
// changes and removals for those the service lets manage it, and leaving.

import { useEffect, useState } from "preact/hooks";
import { useAppContext } from "../../app-shell/appContext";
import { Avatar, Modal, Skeleton, Spinner } from "../../app-shell/kit";
import { changeMemberRole, fetchMembers, inviteMember, removeMember } from "../../foundation/account/endpoints";
import {
  isLeftSite,
  type LeftSite,
  type MemberRole,
  type MembersInfo,
  type SiteSummary,
} from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useUniqueId } from "../../foundation/ids";

export function siteTitle(site: SiteSummary): string {
  return site.name || site.shortName || site.id;
}

const givenRoles: readonly MemberRole[] = ["editor", "admin"];

/** A full name split for the avatar's two letters. */
function nameParts(name: string | null | undefined): [string, string] {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  return [words[0] ?? "", words.slice(1).join(" ")];
}

export function MembersDialog({ site, onClose }: { site: SiteSummary; onClose: () => void }) {
  const { t, lang, toast, errorText } = useI18n();
  const { account, reload } = useAppContext();
  const [info, setInfo] = useState<MembersInfo | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<MemberRole>("editor");
  const [busy, setBusy] = useState<string | null>(null);
  const emailId = useUniqueId();

  const me = account.email.toLowerCase();

  useEffect(() => {
    let live = true;
    fetchMembers(site.id).then(
      (answer) => {
        if (live) setInfo(answer);
      },
      (error) => {
        if (live) setLoadError(errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [site.id]);

  /** One change to the member list; resolves true when it went through. */
  const request = async (
    key: string,
    send: () => Promise<MembersInfo | LeftSite>,
    success?: string,
  ): Promise<boolean> => {
    setBusy(key);
    try {
      const answer = await send();
      if (isLeftSite(answer)) {
        toast(t.leftSite);
        onClose();
        await reload();
        return true;
      }
      setInfo(answer);
      if (success) toast(success);
      return true;
    } catch (error) {
      toast(errorText(error), "error");
      return false;
    } finally {
      setBusy(null);
    }
  };

  const submitInvite = async (event: Event) => {
    event.preventDefault();
    const typed = email.trim();
    if (!typed || busy === "invite") return;
    const done = await request("invite", () => inviteMember(site.id, lang, typed, role), t.memberAdded(typed));
    if (done) setEmail("");
  };

  const changeRole = (memberEmail: string, next: MemberRole) =>
    request(memberEmail, () => changeMemberRole(site.id, lang, memberEmail, next), t.roleChanged);

  const remove = (memberEmail: string) =>
    request("rm-" + memberEmail, () => removeMember(site.id, lang, memberEmail), t.memberRemoved);

  let body;
  if (loadError !== null) {
    body = <div class="qd-form-error">{loadError}</div>;
  } else if (!info) {
    body = (
      <div class="qd-members-skel">
        <Skeleton h={44} r={10} />
        <Skeleton h={44} r={10} />
      </div>
    );
  } else {
    const owner = info.owner;
    const [ownerFirst, ownerLast] = nameParts(owner?.name);
    body = (
      <div class="qd-members">
        {info.canManage && (
          <form class="qd-invite" noValidate onSubmit={submitInvite}>
            <label class="sr-only" for={emailId}>
              {t.email}
            </label>
            <input
              id={emailId}
              class="qd-input"
              type="email"
              placeholder={t.inviteEmailPh}
              autocomplete="off"
              required
              value={email}
              onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)}
            />
            <select
              class="qd-input qd-invite-role"
              aria-label={t.roleLabel}
              value={role}
              onChange={(e) => setRole((e.currentTarget as HTMLSelectElement).value as MemberRole)}
            >
              {givenRoles.map((r) => (
                <option key={r} value={r}>
                  {t.roles[r]}
                </option>
              ))}
            </select>
            <button type="submit" class="qd-btn qd-btn-primary" disabled={email.trim() === "" || busy === "invite"}>
              {busy === "invite" ? <Spinner size={16} /> : <Icon name="plus" size={16} />}
              {t.invite}
            </button>
          </form>
        )}
        {info.canManage && <p class="qd-muted qd-role-help">{t.roleHelp}</p>}
        <ul class="qd-member-list" role="list">
          {owner && (
            <li class="qd-member">
              <Avatar first={ownerFirst} last={ownerLast} email={owner.email} size={34} />
              <div class="qd-member-who">
                <div class="qd-member-name">
                  {owner.name || owner.email}
                  {owner.email.toLowerCase() === me && <em> · {t.you}</em>}
                </div>
                <div class="qd-member-sub">{owner.email}</div>
              </div>
              <span class="qd-pill">{t.roles.owner}</span>
            </li>
          )}
          {info.members.map((m) => {
            const mine = m.email === me;
            return (
              <li key={m.email} class="qd-member">
                <Avatar email={m.email} size={34} />
                <div class="qd-member-who">
                  <div class="qd-member-name">
                    {m.email}
                    {mine && <em> · {t.you}</em>}
                  </div>
                  <div class="qd-member-sub">{t.addedBy(m.addedBy)}</div>
                </div>
                {info.canManage && !mine ? (
                  <select
                    class="qd-input qd-member-role"
                    aria-label={t.roleLabel}
                    value={m.role}
                    disabled={busy === m.email}
                    onChange={(e) => void changeRole(m.email, (e.currentTarget as HTMLSelectElement).value as MemberRole)}
                  >
                    {givenRoles.map((r) => (
                      <option key={r} value={r}>
                        {t.roles[r]}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span class="qd-pill qd-pill-soft">{t.roles[m.role] ?? m.role}</span>
                )}
                {(info.canManage || mine) && (
                  <button
                    type="button"
                    class="qd-icon-btn"
                    title={mine ? t.leaveSite : t.removeMember}
                    aria-label={mine ? t.leaveSite : t.removeMember}
                    disabled={busy === "rm-" + m.email}
                    onClick={() => void remove(m.email)}
                  >
                    <Icon name={mine ? "logout" : "close"} size={16} />
                  </button>
                )}
              </li>
            );
          })}
        </ul>
        {info.members.length === 0 && <p class="qd-muted qd-members-empty">{t.noMembers}</p>}
      </div>
    );
  }

  return (
    <Modal title={t.membersTitle(siteTitle(site))} onClose={onClose} wide>
      {body}
    </Modal>
  );
}
