import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountSummary } from "../account/records";
import { signInTexts } from "../dictionaries/signInTexts";
import { serviceBaseUrl } from "../serviceBase";
import { installFakeHost, removeFakeHost, type FakeHost } from "../testing/fakeHost";

// The gate against a fake native side (session store, listener, opener,
// readiness) and a fake web service behind the platform adapter's fetch. Real
// session code, real PKCE, real account client; only the clock is ours.

const summary: AccountSummary = {
  account: { firstName: "Ada", lastName: "Lovelace", email: "ada@example.test", createdAt: "2024-01-02T00:00:00Z", sessions: 1 },
  sites: [],
};
const storedRecord = JSON.stringify({ access: "pa_stored", refresh: "pr_stored", exp: Date.now() + 3_600_000 });

type Answer = { status: number; body?: unknown } | "no-answer" | Promise<{ status: number; body?: unknown } | "no-answer">;

interface World {
  host: FakeHost;
  stored: string | null;
  /** Answers for the account requests, in order; the last one repeats. */
  accountAnswers: Answer[];
  tokenAnswers: Answer[];
  requests: { url: string; method: string; headers: Headers; body: string }[];
  opened: string[];
  openRefusal: string | null;
  listenRefusal: string | null;
  /** What the window showed each time the shell was told the interface is ready. */
  readyScreens: string[];
  sessionGet: () => unknown;
}

let world: World;

function answerFor(list: Answer[]): Answer {
  return list.length > 1 ? list.shift()! : list[0];
}

async function respond(answer: Answer): Promise<Response> {
  const a = await answer;
  if (a === "no-answer") throw new TypeError("connection refused");
  return new Response(a.body === undefined ? null : JSON.stringify(a.body), { status: a.status });
}

async function mountGate(lang: "fr" | "en" = "en") {
  vi.resetModules();
  localStorage.setItem("pel-lang", lang);
  // this test's world only, even for work a finished test left running
  const w = world;
  const host = installFakeHost({
    session_get: () => w.sessionGet(),
    session_set: (a) => {
      w.stored = a.value;
      return null;
    },
    session_clear: () => {
      w.stored = null;
      return null;
    },
    oauth_listen: () => {
      if (w.listenRefusal) throw w.listenRefusal;
      return 45111;
    },
    "plugin:opener|open_url": (a) => {
      if (w.openRefusal) throw w.openRefusal;
      w.opened.push(a.url);
      return null;
    },
    app_ready: () => {
      w.readyScreens.push(document.body.textContent ?? "");
      return null;
    },
    log_js: () => null,
  });
  w.host = host;
  const { installPlatformAdapter } = await import("../platformAdapter");
  const { getAccessToken } = await import("../oauth/session");
  installPlatformAdapter({
    base: serviceBaseUrl,
    token: getAccessToken,
    fetch: async (input: string, init: RequestInit = {}) => {
      w.requests.push({ url: input, method: init.method ?? "GET", headers: new Headers(init.headers), body: String(init.body ?? "") });
      if (input === serviceBaseUrl + "/oauth/token") return respond(answerFor(w.tokenAnswers));
      // a site's detail and codes: held, so that what is asked before any of them answers shows
      if (/\/api\/account\/(site|qrcodes)\?/.test(input)) return new Promise<Response>(() => undefined);
      if (input.startsWith(serviceBaseUrl + "/api/account")) return respond(answerFor(w.accountAnswers));
      return new Response(null, { status: 404 });
    },
  });
  const { SignInGate } = await import("./SignInGate");
  // the page's own composition: the real dashboard once signed in
  const { Dashboard } = await import("../../dashboard");
  return render(<SignInGate dashboard={Dashboard} />);
}

/** Lets promises, the crypto digest and the page's renders and effects run, moving the clock a little. */
async function settle(rounds = 30) {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((r) => setImmediate(r));
      vi.advanceTimersByTime(1);
    });
  }
}

async function until(what: string, cond: () => boolean) {
  // real time: the digest of the code challenge runs outside the page's loop
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    if (cond()) return;
    await settle(1);
  }
  throw new Error("never happened: " + what + "\nscreen: " + document.body.textContent);
}

const en = signInTexts.en;
const fr = signInTexts.fr;
const screen = () => document.body.textContent ?? "";
const card = () => document.querySelector(".app-card");
const button = (label: string) =>
  Array.from(document.querySelectorAll("button")).find((b) => b.textContent === label) as HTMLButtonElement | undefined;
const click = (label: string) => {
  const b = button(label);
  if (!b) throw new Error(`no button "${label}" on: ${screen()}`);
  fireEvent.click(b);
};
// The gate's own loads of the account.
const accountRequests = () => world.requests.filter((r) => r.url.includes("/api/account?lang="));
const appReadyCalls = () => world.host.names().filter((n) => n === "app_ready").length;
const errorText = () => document.querySelector(".app-error")?.textContent ?? null;
const isSignedOutScreen = () => !!button(en.signIn) && !!button(en.create) && screen().includes(en.title) && screen().includes(en.lead);
const isWaitingScreen = () => !!document.querySelector(".app-wait .app-spin[aria-hidden='true']") && screen().includes(en.waiting) && !!button(en.cancel);
const isOfflineScreen = () => screen().includes(en.offline) && !!button(en.retry) && !button(en.signIn);
const isReady = () => !!document.querySelector(".qd-root.app-dashboard .qd-shell .qd-nav");
const accountName = () => document.querySelector(".qd-acct-who")?.textContent;

/** The state of the last opened authorisation address. */
function lastAttemptState(): string {
  const url = new URL(world.opened[world.opened.length - 1]);
  return url.searchParams.get("state") ?? "";
}
const callBack = (query: string) => act(() => world.host.emitEvent("oauth-callback", query));

async function startSignIn() {
  const before = world.opened.length;
  click(en.signIn);
  await until("the browser opens", () => world.opened.length > before);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  document.body.innerHTML = "";
  localStorage.clear();
  world = {
    host: null as unknown as FakeHost,
    stored: null,
    accountAnswers: [{ status: 200, body: summary }],
    tokenAnswers: [{ status: 200, body: { access_token: "pa_new", refresh_token: "pr_new", expires_in: 3600 } }],
    requests: [],
    opened: [],
    openRefusal: null,
    listenRefusal: null,
    readyScreens: [],
    sessionGet: () => world.stored,
  };
});

afterEach(() => {
  cleanup();
  removeFakeHost();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("without a stored session shows the sign-in screen, sends no account request and tells the shell once", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    expect(errorText()).toBeNull();
    expect(accountRequests()).toHaveLength(0);
    await settle();
    expect(appReadyCalls()).toBe(1);
    expect(world.readyScreens[0]).toContain(en.signIn);
  });

  it("shows the loading text while the session is read, and the shell is not told yet", async () => {
    let release: (v: string | null) => void = () => undefined;
    world.sessionGet = () => new Promise((r) => (release = r));
    await mountGate();
    await settle();
    expect(card()?.textContent).toBe(en.loading);
    expect(card()?.querySelector("img")?.getAttribute("src")).toBe("/logo.svg");
    expect(card()?.querySelector("img")?.getAttribute("alt")).toBe("");
    expect(appReadyCalls()).toBe(0);
    release(storedRecord);
    await until("dashboard", isReady);
    await settle();
    expect(appReadyCalls()).toBe(1);
    expect(world.readyScreens[0]).not.toContain(en.loading);
  });

  it.each([
    { name: "an account", answers: [{ status: 200, body: summary }] as Answer[], expect: "ready", error: null },
    { name: "401 (expired or revoked)", answers: [{ status: 401, body: { error: "signed_out" } }] as Answer[], expect: "signedOut", error: null },
    { name: "no answer", answers: ["no-answer"] as Answer[], expect: "offline", error: null },
    { name: "a server error", answers: [{ status: 500, body: { error: "default" } }] as Answer[], expect: "signedOut", error: en.failed },
    { name: "403", answers: [{ status: 403 }] as Answer[], expect: "signedOut", error: en.failed },
  ])("with a stored session, an account load answered with $name", async (c) => {
    world.stored = storedRecord;
    world.accountAnswers = c.answers;
    await mountGate();
    const reached = { ready: isReady, signedOut: isSignedOutScreen, offline: isOfflineScreen }[c.expect]!;
    await until(c.expect, reached);
    expect(errorText()).toBe(c.error);
    const [req] = accountRequests();
    expect(req.url).toBe(serviceBaseUrl + "/api/account?lang=en");
    expect(req.method).toBe("GET");
    expect(req.headers.get("authorization")).toBe("Bearer pa_stored");
    await settle();
    expect(appReadyCalls()).toBe(1);
    expect(world.readyScreens[0]).not.toContain(en.loading);
  });

  it("the dashboard names the account, or the local part of its address when it has no name", async () => {
    world.stored = storedRecord;
    world.accountAnswers = [{ status: 200, body: { ...summary, account: { ...summary.account, firstName: null, lastName: " " } } }];
    await mountGate();
    await until("dashboard", isReady);
    expect(accountName()).toBe("ada");
    expect(document.querySelector(".app-auth")).toBeNull();
  });

  it("a stored text that is no session counts as none", async () => {
    world.stored = "not json";
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    expect(accountRequests()).toHaveLength(0);
  });
});

describe("signing in", () => {
  it("waits for the browser, then loads the account and shows it", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    expect(isWaitingScreen()).toBe(true);
    expect(button(en.signIn)).toBeUndefined();
    expect(world.opened[0].startsWith(serviceBaseUrl + "/oauth/authorize?")).toBe(true);
    expect(new URL(world.opened[0]).searchParams.get("ui_locales")).toBe("en");
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    await until("dashboard", isReady);
    expect(accountName()).toBe("Ada Lovelace");
    expect(JSON.parse(world.stored!).access).toBe("pa_new");
    expect(accountRequests().at(-1)?.headers.get("authorization")).toBe("Bearer pa_new");
    await settle();
    expect(appReadyCalls()).toBe(1);
  });

  it("the dashboard takes that load and asks for the site's detail and codes together, nothing else first", async () => {
    const shop = { id: "s1", name: "Shop", connected: true, hosted: false, shared: false };
    world.accountAnswers = [{ status: 200, body: { ...summary, sites: [shop] } }];
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    const toService = () => world.requests.map((r) => r.method + " " + r.url.slice(serviceBaseUrl.length));
    await until("the site's requests", () => toService().filter((r) => r.includes("site=s1")).length === 2);
    await settle();
    const [token, ...after] = toService();
    expect(token).toBe("POST /oauth/token");
    expect(after.slice(1).sort()).toEqual(["GET /api/account/qrcodes?site=s1", "GET /api/account/site?site=s1"]);
    expect(after[0]).toBe("GET /api/account?lang=en");
    expect(isReady()).toBe(true);
  });

  const failures: { name: string; arrange?: () => void; end: () => Promise<unknown> }[] = [
    { name: "the user refuses", end: () => callBack(`error=access_denied&state=${lastAttemptState()}`) },
    { name: "the callback has neither code nor error", end: () => callBack(`state=${lastAttemptState()}`) },
    { name: "the callback belongs to another attempt", end: () => callBack("code=pc_1&state=someone-else") },
    {
      name: "the code exchange is refused",
      arrange: () => (world.tokenAnswers = [{ status: 400, body: { error: "invalid_grant" } }]),
      end: () => callBack(`code=pc_1&state=${lastAttemptState()}`),
    },
    { name: "ten minutes pass", end: () => act(() => {
      vi.advanceTimersByTime(600_000);
    }) },
    {
      name: "the account load after it fails",
      arrange: () => (world.accountAnswers = [{ status: 500 }]),
      end: () => callBack(`code=pc_1&state=${lastAttemptState()}`),
    },
  ];
  it.each(failures)("shows the failed text when $name, and Sign in works again", async (c) => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    c.arrange?.();
    await startSignIn();
    await c.end();
    await until("failed text", () => errorText() === en.failed);
    expect(isSignedOutScreen()).toBe(true);
    world.tokenAnswers = [{ status: 200, body: { access_token: "pa_2", refresh_token: "pr_2" } }];
    world.accountAnswers = [{ status: 200, body: summary }];
    await startSignIn();
    expect(errorText()).toBeNull();
    await callBack(`code=pc_2&state=${lastAttemptState()}`);
    await until("dashboard", isReady);
  });

  it.each([
    { name: "the listener cannot open", arrange: () => (world.listenRefusal = "Address already in use") },
    { name: "the browser cannot be opened", arrange: () => (world.openRefusal = "Not allowed to open url") },
  ])("shows the failed text when $name", async (c) => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    c.arrange();
    click(en.signIn);
    await until("failed text", () => errorText() === en.failed);
    // the host's own text is not what the user reads
    expect(screen()).not.toContain("Address already in use");
    expect(screen()).not.toContain("Not allowed");
  });

  it("a token answer that arrives without a session loads an account answered offline", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    world.accountAnswers = ["no-answer"];
    await startSignIn();
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    await until("offline", isOfflineScreen);
  });
});

describe("the credential store", () => {
  const noStore = { kind: "no_store", message: "Couldn't access platform secure storage: no Secret Service" };
  const toasts = () => Array.from(document.querySelectorAll(".qd-toast")).map((t) => t.textContent);
  const revoked = () =>
    world.requests.filter((r) => r.url === serviceBaseUrl + "/oauth/revoke").map((r) => new URLSearchParams(r.body).get("token"));

  it.each(["en", "fr"] as const)(
    "missing from the desktop: the sign-in opens the dashboard, which says once why the session ends with the program (%s)",
    async (lang) => {
      const { dictionaries } = await import("../dictionaries");
      await mountGate(lang);
      world.host.calls.length = 0;
      const host = window.__HOST__!;
      const invoke = host.invoke.bind(host);
      host.invoke = (cmd, args) => (cmd.startsWith("session_") ? Promise.reject(noStore) : invoke(cmd, args));
      await until("sign-in screen", () => !!button(signInTexts[lang].signIn));
      click(signInTexts[lang].signIn);
      await until("the browser opens", () => world.opened.length === 1);
      await callBack(`code=pc_1&state=${lastAttemptState()}`);
      await until("dashboard", isReady);
      await until("the notice", () => toasts().length > 0);
      expect(toasts()).toEqual([dictionaries[lang].sessionInMemory]);
      expect(document.querySelector(".qd-toast")?.classList.contains("qd-toast-error")).toBe(true);
      expect(accountRequests().at(-1)?.headers.get("authorization")).toBe("Bearer pa_new");
      expect(revoked()).toEqual([]);
      // once: gone after its time and not shown again while the dashboard lives
      await act(() => {
        vi.advanceTimersByTime(4_200);
      });
      await settle();
      expect(toasts()).toEqual([]);
    },
  );

  it("with a store, the dashboard says nothing of it", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    await until("dashboard", isReady);
    await settle();
    expect(toasts()).toEqual([]);
  });

  it("that refuses the session (locked, no answer): the failed text, and the new tokens are revoked", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    const host = window.__HOST__!;
    const invoke = host.invoke.bind(host);
    host.invoke = (cmd, args) =>
      cmd === "session_set" ? Promise.reject("Platform secure storage failure: the credential store did not answer within 120 s") : invoke(cmd, args);
    await startSignIn();
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    await until("failed text", () => errorText() === en.failed);
    expect(revoked()).toEqual(["pr_new", "pa_new"]);
    expect(accountRequests()).toHaveLength(0);
  });
});

describe("Cancel", () => {
  it("each screen's way forward holds the focus: Sign in, then Cancel while waiting, then Sign in again", async () => {
    const focused = () => document.activeElement?.textContent ?? null;
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    expect(focused()).toBe(en.signIn);
    await startSignIn();
    expect(focused()).toBe(en.cancel);
    click(en.cancel);
    await settle(2);
    expect(focused()).toBe(en.signIn);
  });

  it("goes back to the sign-in screen at once, and the attempt completed later still opens the account", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    const state = lastAttemptState();
    click(en.cancel);
    await settle(2);
    expect(isSignedOutScreen()).toBe(true);
    expect(errorText()).toBeNull();
    await callBack(`code=pc_1&state=${state}`);
    await until("dashboard", isReady);
  });

  it("the abandoned attempt's timeout still shows the failed text", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    click(en.cancel);
    await settle(2);
    expect(errorText()).toBeNull();
    await act(() => {
      vi.advanceTimersByTime(600_000);
    });
    await until("failed text", () => errorText() === en.failed);
  });

  it("then signing in again: the old attempt fails at the new callback until the new one opens the account", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    click(en.cancel);
    await settle(2);
    await startSignIn();
    expect(world.opened).toHaveLength(2);
    let answerTokens: (a: Answer) => void = () => undefined;
    world.tokenAnswers = [new Promise<Answer>((r) => (answerTokens = r)) as Answer];
    await callBack(`code=pc_2&state=${lastAttemptState()}`);
    await until("failed text", () => errorText() === en.failed);
    expect(isSignedOutScreen()).toBe(true);
    answerTokens({ status: 200, body: { access_token: "pa_2", refresh_token: "pr_2", expires_in: 60 } });
    await until("dashboard", isReady);
    // once the dashboard shows, nothing takes it away
    await act(() => {
      vi.advanceTimersByTime(600_000);
    });
    await settle();
    expect(isReady()).toBe(true);
  });
  it("an attempt that ends after the dashboard shows changes nothing", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    await startSignIn();
    let answerTokens: (a: Answer) => void = () => undefined;
    world.tokenAnswers = [new Promise<Answer>((r) => (answerTokens = r)) as Answer];
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    click(en.cancel);
    await startSignIn();
    world.tokenAnswers = [{ status: 200, body: { access_token: "pa_1", refresh_token: "pr_1" } }];
    answerTokens({ status: 200, body: { access_token: "pa_1", refresh_token: "pr_1" } });
    await until("dashboard", isReady);
    // the second attempt runs out now
    await act(() => {
      vi.advanceTimersByTime(600_000);
    });
    await settle();
    expect(isReady()).toBe(true);
  });
});

describe("offline", () => {
  it("Try again keeps the offline screen until the load ends, then shows the account", async () => {
    world.stored = storedRecord;
    world.accountAnswers = ["no-answer"];
    await mountGate();
    await until("offline", isOfflineScreen);
    let answer: (a: Answer) => void = () => undefined;
    world.accountAnswers = [new Promise<Answer>((r) => (answer = r)) as Answer];
    click(en.retry);
    await settle();
    expect(isOfflineScreen()).toBe(true);
    answer({ status: 200, body: summary });
    await until("dashboard", isReady);
    expect(accountRequests()).toHaveLength(2);
    expect(appReadyCalls()).toBe(1);
  });

  it.each([
    { name: "still no answer", answer: "no-answer" as Answer, reached: isOfflineScreen, error: null },
    { name: "a 401", answer: { status: 401 } as Answer, reached: isSignedOutScreen, error: null },
    { name: "a server error", answer: { status: 502 } as Answer, reached: isSignedOutScreen, error: en.failed },
  ])("Try again answered with $name", async (c) => {
    world.stored = storedRecord;
    world.accountAnswers = ["no-answer"];
    await mountGate();
    await until("offline", isOfflineScreen);
    world.accountAnswers = [c.answer];
    click(en.retry);
    await until("second load", () => accountRequests().length === 2);
    await settle();
    expect(c.reached()).toBe(true);
    expect(errorText()).toBe(c.error);
    expect(appReadyCalls()).toBe(1);
  });
});

describe("the create-account link", () => {
  it.each([
    { lang: "en" as const, texts: en, path: "/signup" },
    { lang: "fr" as const, texts: fr, path: "/fr/inscription" },
  ])("opens the $lang sign-up page in the browser and leaves the screen as it is", async (c) => {
    await mountGate(c.lang);
    await until("sign-in screen", () => !!button(c.texts.create));
    const before = screen();
    click(c.texts.create);
    await settle();
    expect(world.opened).toEqual([serviceBaseUrl + c.path]);
    expect(screen()).toBe(before);
  });

  it("a refused opening is only logged", async () => {
    await mountGate();
    await until("sign-in screen", isSignedOutScreen);
    world.openRefusal = "Not allowed to open url";
    click(en.create);
    await settle();
    expect(isSignedOutScreen()).toBe(true);
    const logged = world.host.calls.filter((c) => c.cmd === "log_js").map((c) => c.args.message);
    expect(logged).toEqual([`cannot open ${serviceBaseUrl}/signup: Not allowed to open url`]);
  });
});

describe("language", () => {
  it("the document, the gate's texts, the account request and the sign-in all use the language resolved at load", async () => {
    await mountGate("fr");
    await until("French sign-in screen", () => !!button(fr.signIn));
    expect(document.documentElement.lang).toBe("fr");
    expect(screen()).toContain(fr.title);
    expect(screen()).toContain(fr.lead);
    click(fr.signIn);
    await until("browser opens", () => world.opened.length === 1);
    expect(screen()).toContain(fr.waiting);
    expect(button(fr.cancel)).toBeDefined();
    expect(new URL(world.opened[0]).searchParams.get("ui_locales")).toBe("fr");
    expect(world.host.calls.find((c) => c.cmd === "oauth_listen")?.args.done).toBe(serviceBaseUrl + "/fr/connecte?app=desktop");
    // a later change of the stored choice does not change this page
    localStorage.setItem("pel-lang", "en");
    await callBack(`code=pc_1&state=${lastAttemptState()}`);
    await until("dashboard", isReady);
    expect(accountRequests()[0].url).toBe(serviceBaseUrl + "/api/account?lang=fr");
    expect(document.documentElement.lang).toBe("fr");
  });

  it("the failed and offline texts follow it too", async () => {
    world.stored = storedRecord;
    world.accountAnswers = ["no-answer", { status: 500 }];
    await mountGate("fr");
    await until("French offline screen", () => screen().includes(fr.offline) && !!button(fr.retry));
    click(fr.retry);
    await until("French failed text", () => errorText() === fr.failed);
  });
});
