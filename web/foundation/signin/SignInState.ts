// The sign-in gate's states and how each outcome moves between them. Kept
// apart from the component so the whole table reads in one place.

import type { AccountSummary } from "../account/records";

export type SignInKind = "boot" | "signedOut" | "waiting" | "offline" | "ready";

export type SignInState =
  | { kind: "boot" }
  | { kind: "signedOut"; error?: string }
  | { kind: "waiting" }
  | { kind: "offline" }
  | { kind: "ready"; data: AccountSummary };

export type GateEvent =
  | { type: "noSession" }
  | { type: "accountLoaded"; data: AccountSummary }
  /** status 0: no answer came */
  | { type: "accountFailed"; status: number }
  | { type: "signInStarted" }
  | { type: "signInFailed" }
  | { type: "cancelled" };

export const bootState: SignInState = { kind: "boot" };

/**
 * The state after an event. `failedText` is the one text every failure shows,
 * whatever its cause. Ready is final: a late outcome of an abandoned attempt
 * must not take the dashboard away (sign-out reloads the page instead).
 */
export function nextState(state: SignInState, event: GateEvent, failedText: string): SignInState {
  if (state.kind === "ready") return state;
  switch (event.type) {
    case "noSession":
      return { kind: "signedOut" };
    case "accountLoaded":
      return { kind: "ready", data: event.data };
    case "accountFailed":
      // 401: the session expired or was revoked, which is no error of the user's
      if (event.status === 401) return { kind: "signedOut" };
      if (event.status === 0) return { kind: "offline" };
      return { kind: "signedOut", error: failedText };
    case "signInStarted":
      return { kind: "waiting" };
    case "signInFailed":
      return { kind: "signedOut", error: failedText };
    case "cancelled":
      return state.kind === "waiting" ? { kind: "signedOut" } : state;
  }
}
