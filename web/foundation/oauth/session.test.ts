import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPlatformAdapter } from "../platformAdapter";
import { base64UrlEncode, codeChallenge, randomToken } from "./pkce";
import {
  getAccessToken,
  loadSession,
  requestTokens,
  revokeSession,
  signInWithBrowser,
  signOutRenewalWaitMs,
  storeSession,
  TokenRequestError,
  type SessionRecord,
} from "./session";
import { serviceBaseUrl } from "../serviceBase";
import { bodyTable } from "../testing/bodyTable";

// A stand-in for the native side: commands answer from `commands`, events
// reach the handlers that the page registered.
type Handler = (payload: unknown) => void;
interface FakeHost {
  calls: { cmd: string; args: any }[];
  commands: Record<string, (args: any) => unknown>;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

function installFakeHost(): FakeHost {
  const callbacks = new Map<number, Handler>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextId = 1;
  let stored: string | null = null;
  const fake: FakeHost = {
    calls: [],
    commands: {
      session_get: () => stored,
      session_set: (a) => {
        stored = a.value;
        return null;
      },
      session_clear: () => {
        stored = null;
        return null;
      },
      oauth_listen: () => 41234,
      "plugin:opener|open_url": () => null,
      "plugin:event|listen": (a) => {
        const id = nextId++;
        listeners.set(id, { event: a.event, handler: a.handler });
        return id;
      },
      "plugin:event|unlisten": (a) => {
        listeners.delete(a.eventId);
        return null;
      },
    },
    emit(event, payload) {
      for (const [id, l] of [...listeners]) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
    listeners: (event) => [...listeners.values()].filter((l) => l.event === event).length,
  };
  window.__HOST__ = {
    invoke: async (cmd, args) => {
      fake.calls.push({ cmd, args });
      const f = fake.commands[cmd];
      if (!f) throw `Command ${cmd} not found`;
      return f(args);
    },
    transformCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
  };
  return fake;
}

interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  form: [string, string][];
}

function installFakeFetch(answer: (req: SentRequest) => Response | Promise<Response>) {
  const sent: SentRequest[] = [];
  installPlatformAdapter({
    fetch: async (input, init) => {
      const req: SentRequest = {
        url: String(input),
        method: init?.method ?? "GET",
        headers: { ...(init?.headers as Record<string, string>) },
        form: [...new URLSearchParams(String(init?.body ?? "")).entries()],
      };
      sent.push(req);
      return answer(req);
    },
  });
  return sent;
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

const tokenAnswer = (n: number, expiresIn: number | undefined = 3600) =>
  json(200, { access_token: "acc-" + n, refresh_token: "ref-" + n, token_type: "Bearer", expires_in: expiresIn });

const NOW = 1_700_000_000_000;
let host: FakeHost;

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(NOW);
  host = installFakeHost();
  await storeSession(null);
  host.calls.length = 0;
});

afterEach(() => {
  vi.useRealTimers();
});

describe("PKCE values", () => {
  it("gives the known S256 challenge for the RFC 7636 example verifier", async () => {
    expect(await codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe(
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
    );
  });

  it("makes a 64-character verifier, a 43-character challenge and a 22-character state, URL-safe", async () => {
    const verifier = randomToken(48);
    const state = randomToken(16);
    const challenge = await codeChallenge(verifier);
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(state).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(randomToken(48)).not.toBe(verifier);
  });

  it("encodes the characters that plain base64 would use as + / and =", () => {
    expect(base64UrlEncode(new Uint8Array([0xfb, 0xff, 0xbf]))).toBe("-_-_");
    expect(base64UrlEncode(new Uint8Array([0xff]))).toBe("_w");
  });
});

describe("stored session", () => {
  it.each([
    ["null", null, false],
    ["empty text", "", false],
    ["not JSON", "{oops", false],
    ["JSON of another shape", '"just text"', false],
    ["a record", JSON.stringify({ access: "a", refresh: "r", exp: NOW + 1e6 }), true],
  ])("loadSession with %s answers %s", async (_label, stored, expected) => {
    host.commands.session_get = () => stored;
    expect(await loadSession()).toBe(expected);
  });

  it("a failing session_get counts as no session", async () => {
    host.commands.session_get = () => {
      throw "keyring locked";
    };
    expect(await loadSession()).toBe(false);
    expect(await getAccessToken()).toBeNull();
  });

  it("stores the record as JSON with its fields in order and passes a store failure on", async () => {
    await storeSession({ exp: 5, refresh: "r", access: "a" } as SessionRecord);
    expect(host.calls.at(-1)).toEqual({ cmd: "session_set", args: { value: '{"access":"a","refresh":"r","exp":5}' } });
    host.commands.session_set = () => {
      throw "too long";
    };
    await expect(storeSession({ access: "b", refresh: "r", exp: NOW + 1e6 })).rejects.toBe("too long");
    // Still usable for the running page.
    expect(await getAccessToken()).toBe("b");
  });

  it("clearing ignores a failing session_clear", async () => {
    host.commands.session_clear = () => {
      throw "no keyring";
    };
    await expect(storeSession(null)).resolves.toBeUndefined();
  });
});

describe("requestTokens", () => {
  it("posts the client id first, then the grant fields in order, form-encoded", async () => {
    const sent = installFakeFetch(() => tokenAnswer(1));
    await requestTokens([
      ["grant_type", "refresh_token"],
      ["refresh_token", "r &+="],
    ]);
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe(serviceBaseUrl + "/oauth/token");
    expect(sent[0].method).toBe("POST");
    expect(sent[0].headers["Content-Type"]).toBe("application/x-www-form-urlencoded");
    expect(sent[0].form).toEqual([
      ["client_id", "pelmora-desktop"],
      ["grant_type", "refresh_token"],
      ["refresh_token", "r &+="],
    ]);
  });

  it.each([
    ["with expires_in", 120, NOW + 120_000],
    ["without expires_in: one hour", undefined, NOW + 3_600_000],
  ])("stores the new record %s", async (_label, expiresIn, exp) => {
    installFakeFetch(() =>
      json(200, expiresIn === undefined ? { access_token: "A", refresh_token: "R" } : { access_token: "A", refresh_token: "R", expires_in: expiresIn }),
    );
    const record = await requestTokens([["grant_type", "x"]]);
    expect(record).toEqual({ access: "A", refresh: "R", exp });
    expect(JSON.parse(host.calls.find((c) => c.cmd === "session_set")!.args.value)).toEqual(record);
  });

  it.each([
    ["a refusal with its code", () => json(400, { error: "invalid_grant", error_description: "no" }), "invalid_grant", 400],
    ["a refusal without a code", () => json(401, {}), "token_failed", 401],
    ["a success without a refresh token", () => json(200, { access_token: "A" }), "token_failed", 200],
    ["a success with an empty access token", () => json(200, { access_token: "", refresh_token: "R" }), "token_failed", 200],
    ["an answer that is not JSON", () => new Response("<html>", { status: 502 }), "token_failed", 502],
  ])("fails on %s", async (_label, answer, code, status) => {
    installFakeFetch(answer);
    const err = await requestTokens([["grant_type", "x"]]).catch((e) => e);
    expect(err).toBeInstanceOf(TokenRequestError);
    expect(err.message).toBe(code);
    expect(err.status).toBe(status);
    expect(host.calls.some((c) => c.cmd === "session_set")).toBe(false);
  });
});

/** A service whose token answer (tokens "9") waits for `release`; revocations answer at once. */
function heldRenewal() {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const sent = installFakeFetch(async (req) => {
    if (!req.url.endsWith("/oauth/token")) return new Response(null, { status: 200 });
    await gate;
    return tokenAnswer(9);
  });
  return { release, sent };
}
const revokedTokens = (sent: SentRequest[]) =>
  sent.filter((r) => r.url.endsWith("/oauth/revoke")).map((r) => Object.fromEntries(r.form).token);

describe("getAccessToken", () => {
  const session = (msLeft: number): SessionRecord => ({ access: "old-acc", refresh: "old-ref", exp: NOW + msLeft });

  it("answers null without a session and sends nothing", async () => {
    const sent = installFakeFetch(() => tokenAnswer(1));
    expect(await getAccessToken()).toBeNull();
    expect(sent).toHaveLength(0);
  });

  it.each([
    [60_001, "old-acc", 0],
    [60_000, "acc-1", 1],
    [-5_000, "acc-1", 1],
  ])("with %i ms left answers %s after %i refreshes", async (msLeft, token, refreshes) => {
    await storeSession(session(msLeft));
    const sent = installFakeFetch(() => tokenAnswer(1));
    expect(await getAccessToken()).toBe(token);
    expect(sent).toHaveLength(refreshes);
    if (refreshes) expect(sent[0].form).toContainEqual(["refresh_token", "old-ref"]);
  });

  it("shares one refresh between three callers, and the new record replaces the old one", async () => {
    await storeSession(session(10));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const sent = installFakeFetch(async () => {
      await gate;
      return tokenAnswer(7);
    });
    const three = Promise.all([getAccessToken(), getAccessToken(), getAccessToken()]);
    release();
    expect(await three).toEqual(["acc-7", "acc-7", "acc-7"]);
    expect(sent).toHaveLength(1);
    // Renewed: the next call uses the new token without a request.
    expect(await getAccessToken()).toBe("acc-7");
    expect(sent).toHaveLength(1);
    expect(JSON.parse(host.calls.filter((c) => c.cmd === "session_set").at(-1)!.args.value).refresh).toBe("ref-7");
  });

  it("a refresh refused with 400 ends the session here and in the store", async () => {
    await storeSession(session(0));
    installFakeFetch(() => json(400, { error: "invalid_grant" }));
    expect(await getAccessToken()).toBeNull();
    expect(host.calls.at(-1)?.cmd).toBe("session_clear");
    expect(await loadSession()).toBe(false);
  });

  it("a refused refresh does not end a session that a new sign-in stored meanwhile", async () => {
    await storeSession(session(0));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    installFakeFetch(async () => {
      await gate;
      return json(400, { error: "invalid_grant" });
    });
    const pending = getAccessToken();
    await storeSession({ access: "fresh", refresh: "fresh-ref", exp: NOW + 3_600_000 });
    release();
    expect(await pending).toBeNull();
    expect(await getAccessToken()).toBe("fresh");
    expect(await loadSession()).toBe(true);
  });

  it("a refresh that answers after sign-out stores nothing and revokes the tokens it brought", async () => {
    await storeSession(session(0));
    const { release, sent } = heldRenewal();
    const pending = getAccessToken();
    const signOut = revokeSession();
    await vi.waitFor(() => expect(sent.filter((r) => r.url.endsWith("/oauth/revoke"))).toHaveLength(2));
    expect(await host.commands.session_get({})).toBeNull();
    host.calls.length = 0;
    release();
    expect(await pending).toBeNull();
    await signOut;
    expect(host.calls.some((c) => c.cmd === "session_set")).toBe(false);
    expect(await host.commands.session_get({})).toBeNull();
    expect(await getAccessToken()).toBeNull();
    expect(revokedTokens(sent)).toEqual(["old-ref", "old-acc", "ref-9", "acc-9"]);
  });

  it("sign-out ends after the renewal in flight has revoked its tokens, or after a while without an answer", async () => {
    await storeSession(session(0));
    const { release, sent } = heldRenewal();
    void getAccessToken();
    let done = false;
    const signOut = revokeSession().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toBe(false);
    release();
    await signOut;
    expect(revokedTokens(sent)).toEqual(["old-ref", "old-acc", "ref-9", "acc-9"]);

    // a renewal that does not answer holds the sign-out only so long
    await storeSession(session(0));
    let fail!: (e: Error) => void;
    const silent = new Promise<Response>((_, reject) => (fail = reject));
    installFakeFetch((req) => (req.url.endsWith("/oauth/token") ? silent : new Response(null, { status: 200 })));
    const renewal = getAccessToken();
    done = false;
    const stuck = revokeSession().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(signOutRenewalWaitMs - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await stuck;
    fail(new TypeError("gave up"));
    expect(await renewal).toBeNull();
  });

  it("a sign-out while the renewed record is still being stored, offline, leaves nothing stored", async () => {
    await storeSession(session(0));
    host.calls.length = 0;
    // The native side stores when its job ends, on its own thread; the clear is quick.
    let releaseSet!: () => void;
    const setHeld = new Promise<void>((r) => (releaseSet = r));
    const storeNow = host.commands.session_set;
    const answered: string[] = [];
    host.commands.session_set = async (a) => {
      await setHeld;
      storeNow(a);
      answered.push("session_set");
      return null;
    };
    const clearNow = host.commands.session_clear;
    host.commands.session_clear = (a) => {
      answered.push("session_clear");
      return clearNow(a);
    };
    const sent = installFakeFetch((req) =>
      req.url.endsWith("/oauth/token") ? tokenAnswer(9) : Promise.reject(new TypeError("offline")),
    );
    const pending = getAccessToken();
    await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === "session_set")).toBe(true));
    const signOut = revokeSession();
    await vi.advanceTimersByTimeAsync(100);
    releaseSet();
    await signOut;
    await pending;
    expect(answered).toEqual(["session_set", "session_clear"]);
    expect(await host.commands.session_get({})).toBeNull();
    expect(await loadSession()).toBe(false);
    expect(revokedTokens(sent)).toEqual(["ref-9", "acc-9"]);
  });

  it("a refresh that answers after a new sign-in keeps the new session", async () => {
    await storeSession(session(0));
    const { release, sent } = heldRenewal();
    const pending = getAccessToken();
    await storeSession({ access: "fresh", refresh: "fresh-ref", exp: NOW + 3_600_000 });
    release();
    expect(await pending).toBeNull();
    expect(await getAccessToken()).toBe("fresh");
    expect(JSON.parse((await host.commands.session_get({})) as string).refresh).toBe("fresh-ref");
    expect(revokedTokens(sent)).toEqual(["ref-9", "acc-9"]);
  });

  it.each([
    ["a 503 answer", () => json(503, { error: "unavailable" })],
    ["no answer", () => Promise.reject(new TypeError("connection refused"))],
  ])("a refresh met by %s keeps the session and tries again next time", async (_label, answer) => {
    await storeSession(session(0));
    const sent = installFakeFetch(answer);
    expect(await getAccessToken()).toBeNull();
    expect(host.calls.some((c) => c.cmd === "session_clear")).toBe(false);
    expect(await loadSession()).toBe(true);
    expect(await getAccessToken()).toBeNull();
    expect(sent).toHaveLength(2);
  });
});

describe("signInWithBrowser", () => {
  function browserReturns(build: (authorize: URL) => string) {
    host.commands["plugin:opener|open_url"] = (a) => {
      const url = new URL(a.url);
      queueMicrotask(() => host.emit("oauth-callback", build(url)));
      return null;
    };
  }

  it("opens the authorisation address, checks the state and exchanges the code", async () => {
    let authorize!: URL;
    browserReturns((url) => {
      authorize = url;
      return "code=the-code&state=" + url.searchParams.get("state");
    });
    const sent = installFakeFetch(() => tokenAnswer(1));
    await signInWithBrowser("en");

    expect(host.calls.find((c) => c.cmd === "oauth_listen")!.args).toEqual({
      done: serviceBaseUrl + "/connected?app=desktop",
    });
    expect(authorize.origin + authorize.pathname).toBe(serviceBaseUrl + "/oauth/authorize");
    const params = [...authorize.searchParams.entries()];
    expect(params.map(([k]) => k)).toEqual([
      "client_id",
      "response_type",
      "redirect_uri",
      "code_challenge",
      "code_challenge_method",
      "state",
      "scope",
      "ui_locales",
    ]);
    const p = Object.fromEntries(params);
    expect(p).toMatchObject({
      client_id: "pelmora-desktop",
      response_type: "code",
      redirect_uri: "http://127.0.0.1:41234/callback",
      code_challenge_method: "S256",
      scope: "account",
      ui_locales: "en",
    });
    expect(p.state).toHaveLength(22);

    expect(sent).toHaveLength(1);
    const form = sent[0].form;
    expect(form.map(([k]) => k)).toEqual(["client_id", "grant_type", "code", "redirect_uri", "code_verifier"]);
    const f = Object.fromEntries(form);
    expect(f).toMatchObject({ grant_type: "authorization_code", code: "the-code", redirect_uri: "http://127.0.0.1:41234/callback" });
    expect(f.code_verifier).toHaveLength(64);
    expect(await codeChallenge(f.code_verifier)).toBe(p.code_challenge);

    expect(await getAccessToken()).toBe("acc-1");
    expect(host.listeners("oauth-callback")).toBe(0);
  });

  it("asks for the French connected page in French", async () => {
    browserReturns((url) => "code=c&state=" + url.searchParams.get("state"));
    installFakeFetch(() => tokenAnswer(1));
    await signInWithBrowser("fr");
    expect(host.calls.find((c) => c.cmd === "oauth_listen")!.args.done).toBe(serviceBaseUrl + "/fr/connecte?app=desktop");
  });

  it.each([
    ["a callback of another attempt", (s: string) => "code=c&state=" + s + "x", "state_mismatch"],
    ["a refusal", (s: string) => "error=access_denied&state=" + s, "access_denied"],
    ["a service error", (s: string) => "error=server_error&state=" + s, "server_error"],
    ["neither code nor error", (s: string) => "state=" + s, "access_denied"],
    ["an empty code", (s: string) => "code=&state=" + s, "access_denied"],
  ])("fails on %s without asking for tokens", async (_label, query, message) => {
    browserReturns((url) => query(url.searchParams.get("state")!));
    const sent = installFakeFetch(() => tokenAnswer(1));
    await expect(signInWithBrowser("en")).rejects.toThrow(message);
    expect(sent).toHaveLength(0);
    expect(host.listeners("oauth-callback")).toBe(0);
  });

  it("fails with the token answer's code when the exchange is refused", async () => {
    browserReturns((url) => "code=c&state=" + url.searchParams.get("state"));
    installFakeFetch(() => json(400, { error: "invalid_grant", error_description: "bad verifier" }));
    await expect(signInWithBrowser("en")).rejects.toThrow("invalid_grant");
    expect(await getAccessToken()).toBeNull();
  });

  it("times out after ten minutes without a callback and stops listening", async () => {
    installFakeFetch(() => tokenAnswer(1));
    const attempt = signInWithBrowser("en");
    const outcome = attempt.catch((e: Error) => e.message);
    // Not vi.waitFor: with fake timers it moves the clock itself.
    while (!host.calls.some((c) => c.cmd === "plugin:opener|open_url")) await new Promise((r) => setImmediate(r));
    await vi.advanceTimersByTimeAsync(599_999);
    expect(host.listeners("oauth-callback")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("timeout");
    expect(host.listeners("oauth-callback")).toBe(0);
  });

  it("a refused browser opening ends the attempt with the host's text and stops listening", async () => {
    host.commands["plugin:opener|open_url"] = (a) => {
      throw "Not allowed to open url " + a.url.slice(0, 10);
    };
    await expect(signInWithBrowser("en")).rejects.toMatch(/^Not allowed to open url/);
    expect(host.listeners("oauth-callback")).toBe(0);
  });

  it("an older attempt fails with state_mismatch at the newer one's callback", async () => {
    const states: string[] = [];
    host.commands["plugin:opener|open_url"] = (a) => {
      states.push(new URL(a.url).searchParams.get("state")!);
      return null;
    };
    installFakeFetch(() => tokenAnswer(3));
    const older = signInWithBrowser("en").catch((e: Error) => e.message);
    await vi.waitFor(() => expect(states).toHaveLength(1));
    const newer = signInWithBrowser("en");
    await vi.waitFor(() => expect(states).toHaveLength(2));
    host.emit("oauth-callback", "code=c&state=" + states[1]);
    expect(await older).toBe("state_mismatch");
    await newer;
    expect(await getAccessToken()).toBe("acc-3");
  });
});

describe("where the desktop has no credential store", () => {
  // The native side's answer then: it keeps what session_set gives it in
  // memory and still says that nothing could be stored.
  const noStore = { kind: "no_store", message: "Couldn't access platform secure storage: no Secret Service" };
  function withoutStore() {
    let kept: string | null = null;
    host.commands.session_get = () => {
      if (kept === null) throw noStore;
      return kept;
    };
    host.commands.session_set = (a) => {
      kept = a.value;
      throw noStore;
    };
    host.commands.session_clear = () => {
      kept = null;
      return null;
    };
    return { kept: () => kept };
  }
  function browserCompletes() {
    host.commands["plugin:opener|open_url"] = (a) => {
      const state = new URL(a.url).searchParams.get("state");
      queueMicrotask(() => host.emit("oauth-callback", "code=c&state=" + state));
      return null;
    };
  }

  it("a sign-in ends with the session in use, not remembered, and nothing revoked", async () => {
    withoutStore();
    browserCompletes();
    const sent = installFakeFetch(() => tokenAnswer(1));
    expect(await signInWithBrowser("en")).toEqual({ remembered: false });
    expect(await getAccessToken()).toBe("acc-1");
    expect(revokedTokens(sent)).toEqual([]);
  });

  it("with a store the sign-in is remembered", async () => {
    browserCompletes();
    installFakeFetch(() => tokenAnswer(1));
    expect(await signInWithBrowser("en")).toEqual({ remembered: true });
  });

  it("a renewal is answered and kept, in the page and by the native side", async () => {
    const store = withoutStore();
    await storeSession({ access: "old-acc", refresh: "old-ref", exp: NOW }).catch(() => undefined);
    installFakeFetch(() => tokenAnswer(2));
    expect(await getAccessToken()).toBe("acc-2");
    expect(JSON.parse(store.kept()!).refresh).toBe("ref-2");
    expect(await getAccessToken()).toBe("acc-2");
  });

  it("sign-out forgets the session and revokes both tokens", async () => {
    const store = withoutStore();
    browserCompletes();
    const sent = installFakeFetch((req) => (req.url.endsWith("/oauth/token") ? tokenAnswer(1) : new Response(null)));
    await signInWithBrowser("en");
    await revokeSession();
    expect(store.kept()).toBeNull();
    expect(await getAccessToken()).toBeNull();
    expect(revokedTokens(sent)).toEqual(["ref-1", "acc-1"]);
  });

  it("is told by the failure's kind: the same text as a plain failure fails the sign-in", async () => {
    host.commands.session_set = () => {
      throw noStore.message;
    };
    browserCompletes();
    const sent = installFakeFetch((req) => (req.url.endsWith("/oauth/token") ? tokenAnswer(1) : new Response(null)));
    await expect(signInWithBrowser("en")).rejects.toBe(noStore.message);
    expect(revokedTokens(sent)).toEqual(["ref-1", "acc-1"]);
  });
});

describe("a sign-in that drops a session revokes its tokens", () => {
  function browserCompletes() {
    host.commands["plugin:opener|open_url"] = (a) => {
      const state = new URL(a.url).searchParams.get("state");
      queueMicrotask(() => host.emit("oauth-callback", "code=c&state=" + state));
      return null;
    };
  }
  const earlier: SessionRecord = { access: "old-acc", refresh: "old-ref", exp: NOW + 3_600_000 };

  it("the session it replaces", async () => {
    await storeSession(earlier);
    browserCompletes();
    const sent = installFakeFetch((req) => (req.url.endsWith("/oauth/token") ? tokenAnswer(1) : new Response(null)));
    await signInWithBrowser("en");
    await vi.waitFor(() => expect(revokedTokens(sent)).toEqual(["old-ref", "old-acc"]));
    expect(await getAccessToken()).toBe("acc-1");
  });

  it("its own, when the store refuses it, and the earlier session stays as it was", async () => {
    await storeSession(earlier);
    host.commands.session_set = () => {
      throw "Platform secure storage failure: the credential store did not answer within 120 s";
    };
    browserCompletes();
    const sent = installFakeFetch((req) => (req.url.endsWith("/oauth/token") ? tokenAnswer(1) : new Response(null)));
    await expect(signInWithBrowser("en")).rejects.toMatch(/^Platform secure storage failure/);
    expect(revokedTokens(sent)).toEqual(["ref-1", "acc-1"]);
    expect(await getAccessToken()).toBe("old-acc");
    expect(JSON.parse((await host.commands.session_get({})) as string)).toEqual(earlier);
  });
});

describe("revokeSession", () => {
  it("clears first, then revokes the refresh token and then the access token", async () => {
    await storeSession({ access: "A", refresh: "R", exp: NOW + 1e6 });
    host.calls.length = 0;
    const order: string[] = [];
    const sent = installFakeFetch((req) => {
      order.push(host.calls.map((c) => c.cmd).join(",") + " then revoke " + Object.fromEntries(req.form).token);
      return new Response(null, { status: 200 });
    });
    await revokeSession();
    expect(order).toEqual(["session_clear then revoke R", "session_clear then revoke A"]);
    expect(sent.map((r) => [r.url, r.form])).toEqual([
      [serviceBaseUrl + "/oauth/revoke", [["client_id", "pelmora-desktop"], ["token", "R"]]],
      [serviceBaseUrl + "/oauth/revoke", [["client_id", "pelmora-desktop"], ["token", "A"]]],
    ]);
    expect(await getAccessToken()).toBeNull();
  });

  it("reads or cancels the body of every revocation answer", async () => {
    await storeSession({ access: "A", refresh: "R", exp: NOW + 1e6 });
    const bodies = bodyTable();
    installFakeFetch(() => bodies.answer(200));
    await revokeSession();
    expect(bodies.open()).toBe(0);
  });

  it("ignores failed revocations", async () => {
    await storeSession({ access: "A", refresh: "R", exp: NOW + 1e6 });
    const sent = installFakeFetch(() => Promise.reject(new TypeError("offline")));
    await expect(revokeSession()).resolves.toBeUndefined();
    expect(sent).toHaveLength(2);
  });

  it("without a session sends no revocation request", async () => {
    const sent = installFakeFetch(() => new Response(null));
    await revokeSession();
    expect(sent).toHaveLength(0);
  });
});
