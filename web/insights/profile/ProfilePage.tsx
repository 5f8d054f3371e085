// The signed-in account and its three account-wide actions: ending every
// session, exporting the account's data and deleting the account.

import { useState } from "preact/hooks";
import { useAppContext } from "../../app-shell/appContext";
import { Avatar, Card, ConfirmModal, PageHeader } from "../../app-shell/kit";
import { deleteAccount, downloadAccountData, endAllAccountSessions } from "../../foundation/account/endpoints";
import type { Account } from "../../foundation/account/records";
import { useFormatters, useI18n } from "../../foundation/i18n";
import { useUniqueId } from "../../foundation/ids";
import { Icon } from "../../foundation/icons";
import { restartApp } from "../../foundation/platformAdapter";
import "./profile.css";

export function displayName(account: Pick<Account, "firstName" | "lastName" | "email">): string {
  const joined = [account.firstName, account.lastName].filter((part) => part).join(" ");
  return joined || account.email.split("@")[0];
}

/** The typed confirmation matches when only spaces and capitals differ. */
export function confirmationMatches(typed: string, email: string): boolean {
  return typed.trim().toLowerCase() === email.toLowerCase();
}

export function ProfilePage() {
  const { t, toast, errorText } = useI18n();
  const { date } = useFormatters();
  const { account } = useAppContext();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [typed, setTyped] = useState("");
  // the label alone names the entry: the address shown as placeholder is not its name
  const confirmLabel = useUniqueId();
  const [deleting, setDeleting] = useState(false);

  const signOutEverywhere = async () => {
    try {
      await endAllAccountSessions();
    } catch {
      // the local sign-out happens in every case
    }
    restartApp();
  };

  const runDelete = async () => {
    setDeleting(true);
    try {
      await deleteAccount(typed);
    } catch (error) {
      toast(errorText(error), "error");
      setDeleting(false);
      return;
    }
    restartApp();
  };

  const canDelete = !deleting && confirmationMatches(typed, account.email);

  return (
    <div class="qd-page">
      <PageHeader title={t.profileTitle} />

      <Card className="qd-profile">
        <Avatar first={account.firstName} last={account.lastName} email={account.email} size={72} />
        <div class="qd-profile-who">
          <h2>{displayName(account)}</h2>
          <p class="qd-muted">{account.email}</p>
        </div>
      </Card>

      <Card>
        <dl class="qd-facts">
          <div>
            <dt>{t.email}</dt>
            <dd>{account.email}</dd>
          </div>
          <div>
            <dt>{t.memberSince}</dt>
            <dd>{date(account.createdAt)}</dd>
          </div>
          <div>
            <dt>{t.lastLogin}</dt>
            <dd>{account.lastLoginAt ? date(account.lastLoginAt) : "—"}</dd>
          </div>
          <div>
            <dt>{t.sessions}</dt>
            <dd class="qd-facts-sessions">
              <span>{account.sessions}</span>
              <button type="button" class="qd-link" onClick={() => void signOutEverywhere()}>
                <Icon name="logout" size={14} />
                {t.signOutAll}
              </button>
            </dd>
          </div>
        </dl>
      </Card>

      <Card title={t.exportTitle}>
        <div class="qd-row-between">
          <p class="qd-muted">{t.exportText}</p>
          {/* a refused download reaches the error log, not the page */}
          <button type="button" class="qd-btn" onClick={() => void downloadAccountData()}>
            <Icon name="download" size={16} />
            {t.exportButton}
          </button>
        </div>
      </Card>

      <Card title={t.dangerZone} className="qd-danger">
        <div class="qd-row-between">
          <div>
            <strong>{t.deleteAccountTitle}</strong>
            <p class="qd-muted">{t.deleteAccountText}</p>
          </div>
          <button type="button" class="qd-btn qd-btn-danger" onClick={() => setConfirmOpen(true)}>
            {t.deleteAccountButton}
          </button>
        </div>
      </Card>

      {confirmOpen && (
        <ConfirmModal
          title={t.deleteAccountTitle}
          confirmLabel={t.deleteAccountButton}
          onConfirm={() => void runDelete()}
          onClose={() => setConfirmOpen(false)}
          disabled={!canDelete}
          busy={deleting}
        >
          <p class="qd-muted">{t.deleteAccountText}</p>
          <label class="qd-field">
            <span id={confirmLabel}>{t.deleteAccountConfirm}</span>
            <input
              aria-labelledby={confirmLabel}
              class="qd-input"
              type="text"
              value={typed}
              placeholder={account.email}
              autocomplete="off"
              onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
        </ConfirmModal>
      )}
    </div>
  );
}
