import { describe, expect, it } from "vitest";
import type { AccountSummary } from "../account/records";
import { nextState, type GateEvent, type SignInState } from "./SignInState";

const data = { account: { email: "a@b.test", createdAt: "", sessions: 1 }, sites: [] } as AccountSummary;
const F = "failed";
const boot: SignInState = { kind: "boot" };
const out: SignInState = { kind: "signedOut" };
const outFailed: SignInState = { kind: "signedOut", error: F };
const waiting: SignInState = { kind: "waiting" };
const offline: SignInState = { kind: "offline" };
const ready: SignInState = { kind: "ready", data };

describe("nextState", () => {
  const cases: [SignInState, GateEvent, SignInState][] = [
    [boot, { type: "noSession" }, out],
    [boot, { type: "accountLoaded", data }, ready],
    [boot, { type: "accountFailed", status: 401 }, out],
    [boot, { type: "accountFailed", status: 0 }, offline],
    [boot, { type: "accountFailed", status: 500 }, outFailed],
    [boot, { type: "accountFailed", status: 404 }, outFailed],
    [out, { type: "signInStarted" }, waiting],
    [outFailed, { type: "signInStarted" }, waiting],
    [waiting, { type: "cancelled" }, out],
    [waiting, { type: "signInFailed" }, outFailed],
    [waiting, { type: "accountLoaded", data }, ready],
    [waiting, { type: "accountFailed", status: 0 }, offline],
    [waiting, { type: "accountFailed", status: 401 }, out],
    // an abandoned attempt's end still counts
    [out, { type: "signInFailed" }, outFailed],
    [out, { type: "accountLoaded", data }, ready],
    [offline, { type: "accountLoaded", data }, ready],
    [offline, { type: "accountFailed", status: 0 }, offline],
    [offline, { type: "accountFailed", status: 401 }, out],
    [offline, { type: "accountFailed", status: 503 }, outFailed],
    // Cancel means nothing outside waiting
    [outFailed, { type: "cancelled" }, outFailed],
    [offline, { type: "cancelled" }, offline],
  ];
  it.each(cases)("%o on %o", (from, event, to) => {
    expect(nextState(from, event, F)).toEqual(to);
  });

  it("ready is final", () => {
    const events: GateEvent[] = [
      { type: "noSession" },
      { type: "accountFailed", status: 0 },
      { type: "accountFailed", status: 401 },
      { type: "signInFailed" },
      { type: "signInStarted" },
      { type: "cancelled" },
      { type: "accountLoaded", data: { ...data, sites: [{ id: "x" } as AccountSummary["sites"][number]] } },
    ];
    for (const e of events) expect(nextState(ready, e, F)).toBe(ready);
  });
});
