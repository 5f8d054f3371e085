// Sign-in through the system browser (authorisation code with PKCE and a
// loopback redirect) and the session that follows: kept in memory and in the
// system credential store (on a desktop without one, by the native side in
// memory until the program ends), renewed shortly before it expires, revoked
// whenever it is dropped. A public client: an id, no secret.
//
// Tokens stay inside this module's requests and the stored record; they never
// go into an error message or a log line.

import { listen, NoCredentialStoreError, oauthListen, openUrl, sessionClear, sessionGet, sessionSet } from "../bridge";
import { platformAdapter } from "../platformAdapter";
import { serviceBaseUrl } from "../serviceBase";
import { codeChallenge, randomToken } from "./pkce";

export { randomToken, base64UrlEncode, codeChallenge } from "./pkce";

export const desktopClientId = "pelmora-desktop";

/** The stored session; field order matters for the stored JSON text. */
export interface SessionRecord {
  access: string;
  refresh: string;
  exp: number;
}

export type UiLang = "fr" | "en";

/** Renew when this little or less is left of the access token's life. */
export const refreshMarginMs = 60_000;
/** How long a sign-in waits for the browser to come back. */
export const callbackTimeoutMs = 600_000;
const defaultLifetimeSeconds = 3600;

/** A refused or malformed token answer: message is the service's code. */
export class TokenRequestError extends Error {
  readonly status: number;
  constructor(code: string, status: number) {
    super(code);
    this.name = "TokenRequestError";
    this.status = status;
  }
}

let currentSession: SessionRecord | null = null;
let refreshInFlight: Promise<string | null> | null = null;

export function hasSession(): boolean {
  return currentSession !== null;
}

function asSessionRecord(value: unknown): SessionRecord | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.access !== "string" || typeof v.refresh !== "string" || typeof v.exp !== "number") return null;
  return { access: v.access, refresh: v.refresh, exp: v.exp };
}

/** Reads the stored session; answers whether there is one. */
export async function loadSession(): Promise<boolean> {
  try {
    const text = await sessionGet();
    // A record of another shape cannot be used to sign requests or to renew:
    // it counts as no session.
    currentSession = text ? asSessionRecord(JSON.parse(text)) : null;
  } catch {
    currentSession = null;
  }
  return currentSession !== null;
}

// The native side runs each session write on a thread of its own, so two
// writes sent together may reach the credential store in either order: a
// sign-out's clear could land before a renewal's store and leave the renewed
// record stored. Each write is sent once the one before it has answered.
let lastWrite: Promise<unknown> = Promise.resolve();

function inOrder(write: () => Promise<void>): Promise<void> {
  const run = lastWrite.then(write);
  lastWrite = run.catch(() => undefined);
  return run;
}

export async function storeSession(record: SessionRecord | null): Promise<void> {
  currentSession = record;
  if (record) {
    const value = JSON.stringify({ access: record.access, refresh: record.refresh, exp: record.exp });
    await inOrder(() => sessionSet(value));
  } else {
    await inOrder(() => sessionClear()).catch(() => undefined);
  }
}

async function postForm(path: string, fields: [string, string][]): Promise<Response> {
  return platformAdapter.fetch(serviceBaseUrl + path, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(fields).toString(),
  });
}

async function readJsonRecord(response: Response): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The session ended while its refresh was on the way. */
class SessionEndedError extends Error {
  constructor() {
    super("session_ended");
    this.name = "SessionEndedError";
  }
}

/** One request to the token endpoint; answers the new record, not yet kept. */
async function tokenRequest(grant: [string, string][]): Promise<SessionRecord> {
  const response = await postForm("/oauth/token", [["client_id", desktopClientId], ...grant]);
  const body = await readJsonRecord(response);
  const ok = response.status >= 200 && response.status <= 299;
  const access = body.access_token;
  const refresh = body.refresh_token;
  if (!ok || typeof access !== "string" || access === "" || typeof refresh !== "string" || refresh === "") {
    const code = typeof body.error === "string" && body.error !== "" ? body.error : "token_failed";
    throw new TokenRequestError(code, response.status);
  }
  const lifetime = typeof body.expires_in === "number" && Number.isFinite(body.expires_in) ? body.expires_in : defaultLifetimeSeconds;
  return { access, refresh, exp: Date.now() + lifetime * 1000 };
}

/**
 * One request to the token endpoint; stores and answers the new record.
 * `renewing` is the session a refresh renews: when it is no longer the
 * current one by the time the answer comes (signed out, or replaced by a new
 * sign-in), the answer is not stored and its tokens are revoked, so a refresh
 * cannot bring an ended session back. A renewal that cannot be stored is
 * still kept in memory and answered; without `renewing` a store failure is
 * passed on.
 */
export async function requestTokens(grant: [string, string][], renewing?: SessionRecord): Promise<SessionRecord> {
  const record = await tokenRequest(grant);
  if (renewing && currentSession !== renewing) {
    await revokeTokens(record);
    throw new SessionEndedError();
  }
  if (renewing) await storeSession(record).catch(() => undefined);
  else await storeSession(record);
  return record;
}

function statusOf(error: unknown): number {
  return error instanceof TokenRequestError ? error.status : 0;
}

/** A valid access token, renewed when needed, or null. Never fails. */
export async function getAccessToken(): Promise<string | null> {
  const session = currentSession;
  if (!session) return null;
  if (session.exp - Date.now() > refreshMarginMs) return session.access;
  if (!refreshInFlight) {
    refreshInFlight = (async () => {
      try {
        const record = await requestTokens(
          [
            ["grant_type", "refresh_token"],
            ["refresh_token", session.refresh],
          ],
          session,
        );
        return record.access;
      } catch (error) {
        const status = statusOf(error);
        // Refused by the service: the session is over. Server errors and no
        // answer keep it for the next try. A session stored meanwhile by a
        // new sign-in is not the one that was refused.
        if (status >= 1 && status <= 499 && currentSession === session) {
          await storeSession(null);
        }
        return null;
      } finally {
        refreshInFlight = null;
      }
    })();
  }
  return refreshInFlight;
}

interface CallbackWait {
  done: Promise<URLSearchParams>;
  cancel: () => void;
}

/** Listens for the browser's return; resolves once the listener is registered. */
async function waitForCallback(): Promise<CallbackWait> {
  let settle: ((query: URLSearchParams | Error) => void) | null = null;
  const done = new Promise<URLSearchParams>((resolve, reject) => {
    settle = (outcome) => (outcome instanceof Error ? reject(outcome) : resolve(outcome));
  });
  let settled = false;
  let stop: (() => void) | null = null;
  const finish = (outcome: URLSearchParams | Error) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    if (stop) stop();
    settle!(outcome);
  };
  const timer = setTimeout(() => finish(new Error("timeout")), callbackTimeoutMs);
  try {
    const unlisten = await listen<unknown>("oauth-callback", (message) => {
      const raw = typeof message.payload === "string" ? message.payload : "";
      finish(new URLSearchParams(raw));
    });
    if (settled) unlisten();
    else stop = unlisten;
  } catch (error) {
    clearTimeout(timer);
    settled = true;
    throw error;
  }
  // Nobody awaits a cancelled wait; keep its rejection from being reported.
  done.catch(() => undefined);
  return { done, cancel: () => finish(new Error("cancelled")) };
}

export function authorizeAddress(redirectUri: string, challenge: string, state: string, lang: UiLang): string {
  const query = new URLSearchParams([
    ["client_id", desktopClientId],
    ["response_type", "code"],
    ["redirect_uri", redirectUri],
    ["code_challenge", challenge],
    ["code_challenge_method", "S256"],
    ["state", state],
    ["scope", "account"],
    ["ui_locales", lang],
  ]);
  return serviceBaseUrl + "/oauth/authorize?" + query.toString();
}

export function connectedPageAddress(lang: UiLang): string {
  return serviceBaseUrl + (lang === "fr" ? "/fr/connecte" : "/connected") + "?app=desktop";
}

/**
 * How a sign-in ended. `remembered` is false when the desktop has no
 * credential store: the session then lasts until the program ends.
 */
export interface SignInOutcome {
  remembered: boolean;
}

/**
 * Makes a new sign-in's record the session. The one it replaces is revoked.
 * A record that cannot be kept (any store failure but a missing store) is
 * revoked and the failure passed on, leaving the earlier session as it was.
 */
async function adoptSignIn(record: SessionRecord): Promise<SignInOutcome> {
  const replaced = currentSession;
  let remembered = true;
  try {
    await storeSession(record);
  } catch (error) {
    if (!(error instanceof NoCredentialStoreError)) {
      if (currentSession === record) currentSession = replaced;
      await revokeTokens(record);
      throw error;
    }
    remembered = false;
  }
  // not awaited: the dashboard need not wait for the service here
  if (replaced && replaced !== record) void revokeTokens(replaced);
  return { remembered };
}

/** The whole sign-in; ends with the session kept or fails with a code. */
export async function signInWithBrowser(lang: UiLang): Promise<SignInOutcome> {
  const verifier = randomToken(48);
  const challenge = await codeChallenge(verifier);
  const state = randomToken(16);

  const port = await oauthListen(connectedPageAddress(lang));
  const redirectUri = "http://127.0.0.1:" + port + "/callback";

  const wait = await waitForCallback();
  try {
    await openUrl(authorizeAddress(redirectUri, challenge, state, lang));
  } catch (error) {
    wait.cancel();
    throw error;
  }
  const query = await wait.done;

  if (query.get("state") !== state) throw new Error("state_mismatch");
  const code = query.get("code");
  if (!code) throw new Error(query.get("error") || "access_denied");

  const record = await tokenRequest([
    ["grant_type", "authorization_code"],
    ["code", code],
    ["redirect_uri", redirectUri],
    ["code_verifier", verifier],
  ]);
  return adoptSignIn(record);
}

async function revoke(token: string): Promise<void> {
  try {
    const response = await postForm("/oauth/revoke", [
      ["client_id", desktopClientId],
      ["token", token],
    ]);
    // An unread body stays in the host's table for the life of the process.
    await response.body?.cancel().catch(() => undefined);
  } catch {
    // Signed out locally already; the service lets unused tokens lapse.
  }
}

async function revokeTokens(record: SessionRecord): Promise<void> {
  await revoke(record.refresh);
  await revoke(record.access);
}

/** How long a sign-out waits for a renewal in flight to revoke what it brings. */
export const signOutRenewalWaitMs = 10_000;

/**
 * Signs out here first, then revokes both tokens at the service. A renewal
 * still on its way revokes the tokens it brings (see requestTokens); the
 * sign-out waits a while for it, since its caller reloads the page next.
 */
export async function revokeSession(): Promise<void> {
  const session = currentSession;
  const renewal = refreshInFlight;
  await storeSession(null);
  if (session) await revokeTokens(session);
  if (renewal) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, signOutRenewalWaitMs)));
    await Promise.race([renewal.then(() => undefined), bound]);
    clearTimeout(timer);
  }
}

export const OAuthSession = {
  loadSession,
  storeSession,
  randomToken,
  requestTokens,
  getAccessToken,
  signInWithBrowser,
  revokeSession,
  hasSession,
};
