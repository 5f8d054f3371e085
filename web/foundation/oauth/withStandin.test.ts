// The session and the account client against the real stand-in service over
// HTTPS: a browser sign-in through a loopback listener, renewal, 401 and
// sign-out. Only the native side is played here: its loopback listener and
// its HTTP service are small Node equivalents.

import http from "node:http";
import https from "node:https";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installPlatformAdapter } from "../platformAdapter";
import { accountRequest, ApiError } from "../account/client";
import { fetchAccountInLang, fetchConnections } from "../account/endpoints";
import { getAccessToken, loadSession, revokeSession, signInWithBrowser, storeSession } from "./session";
import { serviceBaseUrl } from "../serviceBase";

const toolsDir = join(__dirname, "../../../tools/standin");
let standin: { port: number; certPath: string; close(): Promise<void> };
let browse: (url: string, opts: { ca: Buffer }) => Promise<unknown>;
let ca: Buffer;
let base: string;
let dir: string;
let stored: string | null = null;

// Addresses below the compiled service origin go to the stand-in.
const toStandin = (url: string) => (url.startsWith(serviceBaseUrl) ? base + url.slice(serviceBaseUrl.length) : url);

function nodeFetch(input: string, init: RequestInit = {}): Promise<Response> {
  return new Promise((resolve, reject) => {
    const body = typeof init.body === "string" ? init.body : undefined;
    const headers: Record<string, string> = { ...(init.headers as Record<string, string>) };
    if (body !== undefined) headers["Content-Length"] = String(Buffer.byteLength(body));
    const req = https.request(toStandin(input), { method: init.method ?? "GET", headers, ca }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        const status = res.statusCode ?? 0;
        const payload = status === 204 || status === 304 ? null : Buffer.concat(chunks);
        resolve(new Response(payload, { status }));
      });
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** Like the program's listener: one callback, a 303 to the done page, then the event. */
function oauthListen(done: string, emit: (query: string) => void): Promise<number> {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const target = req.url ?? "/";
      if (!target.startsWith("/callback")) {
        res.writeHead(404, { "Content-Length": 0 }).end();
        return;
      }
      const query = target.includes("?") ? target.slice(target.indexOf("?") + 1) : "";
      const status = query.includes("error=access_denied") ? "denied" : query.includes("error=") ? "error" : query.includes("code=") ? "ok" : "error";
      res.writeHead(303, { Location: toStandin(done) + (done.includes("?") ? "&" : "?") + "status=" + status, "Content-Length": 0 });
      res.end();
      server.close();
      emit(query);
    });
    server.listen(0, "127.0.0.1", () => resolve((server.address() as { port: number }).port));
  });
}

function installHost() {
  const callbacks = new Map<number, (p: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let next = 1;
  const emit = (event: string, payload: unknown) => {
    for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
  };
  const commands: Record<string, (a: any) => unknown> = {
    session_get: () => stored,
    session_set: (a) => ((stored = a.value), null),
    session_clear: () => ((stored = null), null),
    oauth_listen: (a) => oauthListen(a.done, (q) => emit("oauth-callback", q)),
    "plugin:opener|open_url": (a) => {
      // The system browser runs on its own; the host only accepts the request.
      void browse(toStandin(a.url), { ca });
      return null;
    },
    "plugin:event|listen": (a) => {
      const id = next++;
      listeners.set(id, { event: a.event, handler: a.handler });
      return id;
    },
    "plugin:event|unlisten": (a) => (listeners.delete(a.eventId), null),
  };
  window.__HOST__ = {
    invoke: async (cmd, args) => {
      const f = commands[cmd];
      if (!f) throw `Command ${cmd} not found`;
      return f(args);
    },
    transformCallback: (fn) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
  };
}

async function control(name: string, body: unknown = {}) {
  await nodeFetch(base + "/__test/" + name, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "standin-web-"));
  process.env.PELMORA_FAKE_BROWSER_LOG = join(dir, "browser.log");
  const server = await import(/* @vite-ignore */ join(toolsDir, "server.mjs"));
  ({ browse } = await import(/* @vite-ignore */ join(toolsDir, "fake-browser.mjs")));
  standin = await server.startStandin({ port: 0, dir });
  ca = readFileSync(standin.certPath);
  base = "https://127.0.0.1:" + standin.port;
});

afterAll(async () => {
  await standin?.close();
  rmSync(dir, { recursive: true, force: true });
});

beforeEach(async () => {
  installHost();
  installPlatformAdapter({ base: serviceBaseUrl, token: getAccessToken, fetch: nodeFetch as typeof fetch });
  await storeSession(null);
  await control("reset");
});

describe("against the stand-in", () => {
  it("signs in through the browser, loads the account, renews an expired token and signs out", async () => {
    await signInWithBrowser("fr");
    expect(JSON.parse(stored!)).toEqual({ access: expect.any(String), refresh: expect.any(String), exp: expect.any(Number) });

    const summary = await fetchAccountInLang("fr");
    expect(summary.account.email).toBe("camille@example.com");
    expect(summary.account.sessions).toBe(1);
    // The browser ends on the French connected page (it may still be on its way).
    await vi.waitFor(() => expect(readFileSync(join(dir, "browser.log"), "utf8")).toContain("200 " + base + "/fr/connecte"));

    // A page reload: the stored record is all there is.
    await loadSession();
    const before = JSON.parse(stored!);
    await storeSession({ ...before, exp: Date.now() + 30_000 });
    await control("expire-access-tokens");
    const { connections, current } = await fetchConnections();
    expect(connections.find((c) => c.id === current)?.app).toBe("desktop");
    expect(JSON.parse(stored!).refresh).not.toBe(before.refresh);

    await revokeSession();
    expect(stored).toBeNull();
    expect(await getAccessToken()).toBeNull();
    // The revoked tokens no longer open the account.
    installPlatformAdapter({ token: async () => before.access });
    const err = await accountRequest("").catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(401);
  });

  it("a refused authorisation fails the sign-in with access_denied and stores nothing", async () => {
    await control("refuse-next-authorization");
    await expect(signInWithBrowser("en")).rejects.toThrow("access_denied");
    expect(stored).toBeNull();
  });

  it("a renewal that answers after sign-out stores nothing and its new tokens are revoked", async () => {
    await signInWithBrowser("en");
    await storeSession({ ...JSON.parse(stored!), exp: Date.now() });
    // Hold the token answer until the sign-out has run; note what is revoked.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let renewed: { refresh_token: string; access_token: string } | null = null;
    const revoked: string[] = [];
    installPlatformAdapter({
      fetch: (async (input: string, init?: RequestInit) => {
        const answer = await nodeFetch(input, init);
        if (input.endsWith("/oauth/revoke")) revoked.push(new URLSearchParams(String(init?.body)).get("token")!);
        if (!input.endsWith("/oauth/token")) return answer;
        renewed = await answer.clone().json();
        await held;
        return answer;
      }) as typeof fetch,
    });
    const pending = getAccessToken();
    await vi.waitFor(() => expect(renewed).not.toBeNull());
    // Sign-out has run once the old tokens are revoked; it then waits for the renewal.
    const signingOut = revokeSession();
    await vi.waitFor(() => expect(revoked).toHaveLength(2));
    release();
    await signingOut;
    expect(await pending).toBeNull();
    expect(stored).toBeNull();
    expect(await loadSession()).toBe(false);
    expect(revoked.slice(2)).toEqual([renewed!.refresh_token, renewed!.access_token]);
    const state = (await (await nodeFetch(base + "/__test/state")).json()) as { counters: { revocations: number }; activeSessions: number };
    expect([state.counters.revocations, state.activeSessions]).toEqual([4, 0]);
  });

  it("a session revoked at the service ends at the next renewal", async () => {
    await signInWithBrowser("en");
    await control("revoke-all-sessions");
    await storeSession({ ...JSON.parse(stored!), exp: Date.now() });
    expect(await getAccessToken()).toBeNull();
    expect(stored).toBeNull();
    const err = await fetchAccountInLang("en").catch((e) => e);
    expect([err.status, err.code]).toEqual([401, "signed_out"]);
  });
});
