// The signed-in view until the dashboard shell takes the ready state over:
// who is signed in, nothing more.

import type { Account } from "../account/records";
import type { Lang } from "../preferences";

export function accountDisplayName(account: Account): string {
  const name = [account.firstName, account.lastName]
    .filter((p): p is string => typeof p === "string" && p.trim() !== "")
    .map((p) => p.trim())
    .join(" ");
  return name || account.email;
}

export function SignedInPlaceholder({ lang, account }: { lang: Lang; account: Account }) {
  return (
    <div class="qd-page qd-pad app-signed-in" lang={lang}>
      <h1 class="app-account-name">{accountDisplayName(account)}</h1>
      <p class="qd-muted app-account-email">{account.email}</p>
    </div>
  );
}
