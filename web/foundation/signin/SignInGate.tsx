// Root of the main page: the sign-in screens until the account has loaded,
// then the signed-in view. Tells the shell once, after the first real screen
// is drawn, that the main window may replace the splash.

import type { ComponentType } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { accountRequest, ApiError } from "../account/client";
import type { AccountSummary } from "../account/records";
import { appReady, openUrl } from "../bridge";
import { signInTexts } from "../dictionaries/signInTexts";
import { logToNative } from "../errorLogBridge";
import { focusLost } from "../focusKeeper";
import { loadSession, signInWithBrowser } from "../oauth/session";
import { resolveLang, type Lang } from "../preferences";
import { serviceBaseUrl } from "../serviceBase";
import { UpdateBanner } from "../update/UpdateBanner";
import { bootState, nextState, type GateEvent, type SignInState } from "./SignInState";
import "./signin.css";

// Fixed for the life of the page; the document speaks it from the start.
export const uiLang: Lang = resolveLang();
document.documentElement.lang = uiLang;

export function signUpAddress(lang: Lang): string {
  return serviceBaseUrl + (lang === "fr" ? "/fr/inscription" : "/signup");
}

let readySent = false;

/** The shell hands over from the splash once per page, never on the loading text. */
function announceReadyOnce(): void {
  if (readySent) return;
  readySent = true;
  setTimeout(() => {
    appReady().catch(() => undefined);
  }, 0);
}

function statusOf(error: unknown): number {
  // only the client's own "no answer" may lead to the offline screen
  return error instanceof ApiError ? error.status : -1;
}

/**
 * What the gate shows once the account has loaded, given that load, and
 * whether this page's sign-in could only keep the session for this run;
 * handed down by the page's entry.
 */
export type DashboardView = ComponentType<{ lang: Lang; summary: AccountSummary; sessionInMemory?: boolean }>;

export function SignInGate({ dashboard: Dashboard }: { dashboard: DashboardView }) {
  const texts = signInTexts[uiLang];
  const [state, setState] = useState<SignInState>(bootState);
  const [sessionInMemory, setSessionInMemory] = useState(false);
  const dispatch = useCallback((event: GateEvent) => setState((s) => nextState(s, event, texts.failed)), [texts]);

  const loadAccount = useCallback(async () => {
    try {
      const data = await accountRequest<AccountSummary>("?lang=" + uiLang);
      dispatch({ type: "accountLoaded", data });
    } catch (error) {
      dispatch({ type: "accountFailed", status: statusOf(error) });
    }
  }, [dispatch]);

  useEffect(() => {
    void (async () => {
      if (await loadSession()) await loadAccount();
      else dispatch({ type: "noSession" });
    })();
  }, [loadAccount, dispatch]);

  useEffect(() => {
    if (state.kind !== "boot") announceReadyOnce();
  }, [state.kind]);

  // Each screen's way forward takes the focus when nothing holds it (a fresh
  // page after sign-out, the button of the screen before gone), so that Enter
  // acts without a Tab first.
  const card = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!focusLost()) return;
    card.current?.querySelector<HTMLElement>(".app-btn, .app-link")?.focus();
  }, [state.kind]);

  const signIn = () => {
    dispatch({ type: "signInStarted" });
    // Cancel only changes the screen: this attempt runs on, and its end still counts.
    signInWithBrowser(uiLang).then(
      (outcome) => {
        setSessionInMemory(!outcome.remembered);
        return loadAccount();
      },
      () => dispatch({ type: "signInFailed" }),
    );
  };

  const openSignUp = () => {
    const address = signUpAddress(uiLang);
    openUrl(address).catch((e: unknown) => logToNative("cannot open " + address + ": " + String(e)));
  };

  if (state.kind === "ready") {
    return (
      <div class="qd-root app-dashboard">
        <Dashboard lang={uiLang} summary={state.data} sessionInMemory={sessionInMemory} />
        <UpdateBanner />
      </div>
    );
  }

  return (
    <main class="app-auth">
      <UpdateBanner />
      <div class="app-card" ref={card}>
        <img class="app-logo" src="/logo.svg" width={56} height={56} alt="" />
        {state.kind === "boot" && <p class="app-muted">{texts.loading}</p>}
        {state.kind === "offline" && (
          <>
            <p class="app-muted">{texts.offline}</p>
            <button type="button" class="app-btn" onClick={() => void loadAccount()}>
              {texts.retry}
            </button>
          </>
        )}
        {(state.kind === "signedOut" || state.kind === "waiting") && (
          <>
            <h1>{texts.title}</h1>
            <p class="app-muted">{texts.lead}</p>
          </>
        )}
        {state.kind === "signedOut" && (
          <>
            <button type="button" class="app-btn" onClick={signIn}>
              {texts.signIn}
            </button>
            {state.error && (
              <p class="app-error" role="alert">
                {state.error}
              </p>
            )}
            <button type="button" class="app-link" onClick={openSignUp}>
              {texts.create}
            </button>
          </>
        )}
        {state.kind === "waiting" && (
          <>
            <div class="app-wait">
              <span class="app-spin" aria-hidden="true" />
              <span>{texts.waiting}</span>
            </div>
            <button type="button" class="app-link" onClick={() => dispatch({ type: "cancelled" })}>
              {texts.cancel}
            </button>
          </>
        )}
      </div>
    </main>
  );
}
