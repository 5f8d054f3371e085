// The stand-in over real HTTPS with its real certificate, every case over
// HTTP/1.1 and again over HTTP/2 (one connection for a whole run, as an HTTP/2
// client keeps it), and the fake browser through a loopback listener like the
// program's own.
//   node --test tools/standin/*.test.mjs

import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import http2 from "node:http2";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { browse } from "./fake-browser.mjs";
import { startStandin } from "./server.mjs";

let standin;
let ca;
let dir;
let base;
// The HTTP/2 connection of the run over HTTP/2 (null: the run over HTTP/1.1,
// a connection of its own per request).
let h2 = null;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "standin-test-"));
  process.env.PELMORA_FAKE_BROWSER_LOG = join(dir, "browser.log");
  standin = await startStandin({ port: 0, dir });
  ca = readFileSync(standin.certPath);
  base = `https://127.0.0.1:${standin.port}`;
});

after(async () => {
  await standin.close();
  rmSync(dir, { recursive: true, force: true });
});

beforeEach(() => control("reset"));

/**
 * A request however it ends: {status, headers, text, json, announced, received,
 * ended, error}; `ended` is false, with `error`, when the answer broke off.
 */
function exchange(path, { method = "GET", headers = {}, body } = {}) {
  // An explicit length: Node frames no DELETE body by itself.
  if (body !== undefined) headers = { ...headers, "Content-Length": Buffer.byteLength(body) };
  return new Promise((resolve) => {
    let head = null;
    const chunks = [];
    const done = (ended, error = null) => {
      const text = Buffer.concat(chunks).toString("utf8");
      let json;
      try {
        json = text ? JSON.parse(text) : undefined;
      } catch {
        json = undefined;
      }
      const announced = head && "content-length" in head.headers ? Number(head.headers["content-length"]) : null;
      const received = chunks.reduce((n, c) => n + c.length, 0);
      resolve({ status: head?.status ?? null, headers: head?.headers ?? {}, text, json, announced, received, ended, error });
    };
    if (h2) {
      const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
      const stream = h2.request({ ":method": method, ":path": path, ...lower }, { endStream: body === undefined });
      stream.on("response", (h) => (head = { status: h[":status"], headers: h }));
      stream.on("data", (c) => chunks.push(c));
      // A stream reset with any code but NO_ERROR broke off, even where Node reads it as an end.
      let ended = false;
      stream.on("end", () => (ended = true));
      stream.on("error", () => {});
      stream.on("close", () => done(ended && stream.rstCode === http2.constants.NGHTTP2_NO_ERROR, stream.rstCode ? "RST_STREAM " + stream.rstCode : null));
      if (body !== undefined) stream.end(body);
      return;
    }
    const read = (stream) => {
      stream.on("data", (c) => chunks.push(c));
      stream.on("end", () => done(true));
      stream.on("error", (e) => done(false, e.code ?? e.message));
    };
    const req = https.request(base + path, { method, headers, ca, agent: false }, (res) => {
      head = { status: res.statusCode, headers: res.headers };
      read(res);
    });
    req.on("error", (e) => done(false, e.code ?? e.message));
    req.end(body);
  });
}

async function request(path, options) {
  const answer = await exchange(path, options);
  if (!answer.ended) throw new Error(`${path}: ${answer.error}`);
  return answer;
}

const control = (name, body) =>
  request("/__test/" + name, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body ?? {}) });

const form = (path, fields) =>
  request(path, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams(fields).toString(),
  });

function api(path, accessToken, { method = "GET", body } = {}) {
  const headers = accessToken ? { Authorization: "Bearer " + accessToken } : {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  return request("/api/account" + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
}

/** A one-shot loopback listener like the program's: answers /callback with a 303 to the done page. */
function loopbackListener(done) {
  return new Promise((resolve) => {
    let query = null;
    const server = http.createServer((req, res) => {
      if (!req.url.startsWith("/callback")) {
        res.writeHead(404, { "Content-Length": 0 }).end();
        return;
      }
      query = req.url.includes("?") ? req.url.slice(req.url.indexOf("?") + 1) : "";
      const status = query.includes("error=access_denied") ? "denied" : query.includes("error=") ? "error" : "ok";
      res.writeHead(303, { Location: done + (done.includes("?") ? "&" : "?") + "status=" + status, "Content-Length": 0 }).end();
      server.close();
    });
    server.listen(0, "127.0.0.1", () => resolve({ port: server.address().port, query: () => query }));
  });
}

function pkce() {
  const verifier = randomBytes(48).toString("base64url");
  return { verifier, challenge: createHash("sha256").update(verifier).digest("base64url") };
}

function authorizeUrl(redirect, challenge, state, extra = {}) {
  const q = new URLSearchParams({
    client_id: "pelmora-desktop",
    response_type: "code",
    redirect_uri: redirect,
    code_challenge: challenge,
    code_challenge_method: "S256",
    state,
    scope: "account",
    ui_locales: "en",
    ...extra,
  });
  return base + "/oauth/authorize?" + q;
}

/** The whole browser part of a sign-in; answers the callback's parameters and the redirect address. */
async function signIn() {
  const { verifier, challenge } = pkce();
  const listener = await loopbackListener(base + "/connected?app=desktop");
  const redirect = `http://127.0.0.1:${listener.port}/callback`;
  const hops = await browse(authorizeUrl(redirect, challenge, "st-1"), { ca });
  return { hops, params: new URLSearchParams(listener.query()), redirect, verifier };
}

async function signedIn() {
  const { params, redirect, verifier } = await signIn();
  const res = await form("/oauth/token", {
    client_id: "pelmora-desktop",
    grant_type: "authorization_code",
    code: params.get("code"),
    redirect_uri: redirect,
    code_verifier: verifier,
  });
  assert.equal(res.status, 200, res.text);
  return res.json;
}

/** The transport state of another stand-in, over a connection of its own. */
function exchangeState(port, cert) {
  return new Promise((resolve, reject) => {
    https.get(`https://127.0.0.1:${port}/__test/state`, { ca: cert, agent: false }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => resolve(JSON.parse(text).transport));
    }).on("error", reject);
  });
}

describe("certificate", () => {
  it("is made for IP 127.0.0.1 and the key is private", async () => {
    const cert = new (await import("node:crypto")).X509Certificate(ca);
    assert.match(cert.subjectAltName, /IP Address:127\.0\.0\.1/);
    assert.equal(statSync(join(dir, "key.pem")).mode & 0o077, 0);
  });
});

for (const protocol of ["HTTP/1.1", "HTTP/2"]) {
  describe("over " + protocol, () => {
    before(() => {
      if (protocol === "HTTP/2") h2 = http2.connect(base, { ca });
    });
    after(() => {
      h2?.close();
      h2 = null;
    });

    describe("OAuth", () => {
      it("runs a full PKCE sign-in through the browser, the loopback callback and the connected page", async () => {
        const { hops, params, redirect, verifier } = await signIn();
        assert.deepEqual(
          hops.map((h) => [new URL(h.url).pathname, h.status]),
          [["/oauth/authorize", 302], ["/callback", 303], ["/connected", 200]],
        );
        assert.equal(new URL(hops[2].url).search, "?app=desktop&status=ok");
        assert.equal(params.get("state"), "st-1");
        const fields = { client_id: "pelmora-desktop", grant_type: "authorization_code", code: params.get("code"), redirect_uri: redirect };

        const wrong = await form("/oauth/token", { ...fields, code_verifier: pkce().verifier });
        assert.equal(wrong.status, 400);
        assert.equal(wrong.json.error, "invalid_grant");
        assert.equal(typeof wrong.json.error_description, "string");

        const ok = await form("/oauth/token", { ...fields, code_verifier: verifier });
        assert.equal(ok.status, 200);
        assert.equal(ok.json.token_type, "Bearer");
        assert.equal(ok.json.expires_in, 3600);
        assert.ok(ok.json.access_token && ok.json.refresh_token);
        assert.equal((await api("", ok.json.access_token)).status, 200);

        // A code works once.
        const again = await form("/oauth/token", { ...fields, code_verifier: verifier });
        assert.equal(again.json.error, "invalid_grant");
      });

      it("refuses the next authorisation when asked, with the state kept", async () => {
        await control("refuse-next-authorization");
        const { hops, params } = await signIn();
        assert.equal(params.get("error"), "access_denied");
        assert.equal(params.get("state"), "st-1");
        assert.equal(params.get("code"), null);
        assert.equal(new URL(hops.at(-1).url).searchParams.get("status"), "denied");
        // Only the next one.
        assert.ok((await signIn()).params.get("code"));
      });

      for (const [label, extra, expect] of [
        ["an unknown client", { client_id: "other" }, 400],
        ["a redirect that is not the loopback", { redirect_uri: "https://evil.example/callback" }, 400],
        ["a loopback redirect on another path", { redirect_uri: "http://127.0.0.1:5000/elsewhere" }, 400],
        ["the plain method", { code_challenge_method: "plain" }, "invalid_request"],
        ["a missing challenge", { code_challenge: "" }, "invalid_request"],
        ["a missing state", { state: "" }, "invalid_request"],
      ]) {
        it(`rejects ${label}`, async () => {
          const address = new URL(authorizeUrl("http://127.0.0.1:5000/callback", pkce().challenge, "s", extra));
          const res = await request(address.pathname + address.search);
          if (typeof expect === "number") {
            assert.equal(res.status, expect);
            assert.equal(res.headers.location, undefined);
          } else {
            assert.equal(res.status, 302);
            assert.equal(new URL(res.headers.location).searchParams.get("error"), expect);
          }
        });
      }

      it("rotates refresh tokens, and a rotated-out token ends the session", async () => {
        const first = await signedIn();
        const refresh = (t) => form("/oauth/token", { client_id: "pelmora-desktop", grant_type: "refresh_token", refresh_token: t });
        const second = await refresh(first.refresh_token);
        assert.equal(second.status, 200);
        assert.notEqual(second.json.refresh_token, first.refresh_token);
        assert.notEqual(second.json.access_token, first.access_token);
        assert.equal((await api("", second.json.access_token)).status, 200);

        const reused = await refresh(first.refresh_token);
        assert.equal(reused.status, 400);
        assert.equal(reused.json.error, "invalid_grant");
        // The whole session is gone, the newest tokens too.
        assert.equal((await api("", second.json.access_token)).status, 401);
        assert.equal((await refresh(second.json.refresh_token)).status, 400);
      });

      it("follows the token lifetime setting, null leaving expires_in out", async () => {
        await control("token-lifetime", { seconds: 90 });
        assert.equal((await signedIn()).expires_in, 90);
        await control("token-lifetime", { seconds: null });
        assert.equal("expires_in" in (await signedIn()), false);
      });

      it("refuses token requests that are not form-encoded or of an unknown grant", async () => {
        const json = await request("/oauth/token", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
        assert.equal(json.status, 400);
        const grant = await form("/oauth/token", { client_id: "pelmora-desktop", grant_type: "password" });
        assert.deepEqual([grant.status, grant.json.error], [400, "unsupported_grant_type"]);
      });

      it("revokes: the refresh token ends the session, an unknown token is no error", async () => {
        const t = await signedIn();
        assert.equal((await form("/oauth/revoke", { client_id: "pelmora-desktop", token: t.refresh_token })).status, 200);
        assert.equal((await api("", t.access_token)).status, 401);
        assert.equal((await form("/oauth/revoke", { client_id: "pelmora-desktop", token: "nothing" })).status, 200);
      });
    });

    describe("account API access", () => {
      it("answers 401 without a token, with a wrong one, with an expired one and after revoking all sessions", async () => {
        assert.equal((await api("", null)).status, 401);
        assert.equal((await api("", "pa_wrong")).status, 401);
        const t = await signedIn();
        const unauthorised = await api("/qrcodes?site=site-studio", "x" + t.access_token);
        assert.deepEqual([unauthorised.status, unauthorised.json.error], [401, "signed_out"]);

        await control("expire-access-tokens");
        assert.equal((await api("", t.access_token)).status, 401);
        // The refresh token still works after the access token expired.
        const renewed = await form("/oauth/token", { client_id: "pelmora-desktop", grant_type: "refresh_token", refresh_token: t.refresh_token });
        assert.equal((await api("", renewed.json.access_token)).status, 200);

        await control("revoke-all-sessions");
        assert.equal((await api("", renewed.json.access_token)).status, 401);
      });
    });

    describe("account API records", () => {
      let token;
      beforeEach(async () => {
        token = (await signedIn()).access_token;
      });

      it("the summary holds own, shared, hosted and disconnected sites, and counts sessions", async () => {
        const res = await api("?lang=fr", token);
        assert.equal(res.status, 200);
        const { account, sites } = res.json;
        assert.equal(account.email, "camille@example.com");
        assert.equal(account.sessions, 1);
        assert.ok(sites.some((s) => s.hosted));
        assert.ok(sites.some((s) => s.shared && s.role === "editor" && s.owner));
        assert.ok(sites.some((s) => !s.shared && !("role" in s)));
        assert.ok(sites.some((s) => !s.connected));
        assert.ok(sites.some((s) => !("lastPublished" in s)));
        assert.equal((await request("/__test/state")).json.accountLang, "fr");
      });

      it("site details: one without collection, one without domain; an unknown site is not_connected", async () => {
        const fresh = await api("/site?site=site-fresh", token);
        assert.equal("collection" in fresh.json, false);
        assert.ok(Array.isArray(fresh.json.library.templates) && fresh.json.library.templates.length > 0);
        const noDomain = await api("/site?site=site-nodomain", token);
        assert.equal(noDomain.json.collection.slug, "qr");
        assert.ok(!noDomain.json.domain);
        const unknown = await api("/site?site=nope", token);
        assert.deepEqual([unknown.status, unknown.json.error], [404, "not_connected"]);
        const expired = await api("/qrcodes?site=site-expired", token);
        assert.deepEqual([expired.status, expired.json.error], [409, "reconnect_required"]);
        const codes = await api("/qrcodes?site=site-fresh", token);
        assert.deepEqual([codes.status, codes.json.error], [409, "collection_missing"]);
      });

      it("codes come in every state, with scans; changes and creations are checked and answer items without scans", async () => {
        const { items } = (await api("/qrcodes?site=site-studio", token)).json;
        assert.ok(items.some((c) => c.active && !c.isDraft && !c.isArchived));
        assert.ok(items.some((c) => !c.active && !c.isArchived));
        assert.ok(items.some((c) => c.isDraft));
        assert.ok(items.some((c) => c.isArchived));
        assert.ok(items.every((c) => typeof c.scans.total === "number" && typeof c.scans.last30 === "number"));

        for (const [body, status, code] of [
          [{ slug: "card" }, 409, "slug_taken"],
          [{ slug: "Bad Slug" }, 400, "invalid_slug"],
          [{ name: " " }, 400, "invalid_name"],
          [{ destinationUrl: "javascript:alert(1)" }, 400, "invalid_destination_url"],
        ]) {
          const res = await api("/qrcodes", token, { method: "PATCH", body: { site: "site-studio", id: "qr-menu", ...body } });
          assert.deepEqual([res.status, res.json.error], [status, code], JSON.stringify(body));
        }
        const changed = await api("/qrcodes", token, { method: "PATCH", body: { site: "site-studio", id: "qr-menu", active: false } });
        assert.equal(changed.json.item.active, false);
        assert.equal("scans" in changed.json.item, false);

        const fields = { qrSvg: "<svg xmlns='http://www.w3.org/2000/svg'/>", qrTarget: "https://studio-martin.com/qr/new", qrStyle: "0a1b2c3d", qrTemplate: "classic" };
        const created = await api("/qrcodes", token, {
          method: "POST",
          body: { site: "site-studio", name: "New", slug: "new", destinationUrl: "https://example.com", category: "", ...fields, publish: true },
        });
        assert.equal(created.status, 201);
        assert.equal(created.json.item.isDraft, false);
        // the image is served back from the file host, and seeded codes have one too
        const imagePath = (u) => new URL(u).pathname;
        const own = await request(imagePath(created.json.item.qrImageUrl));
        assert.deepEqual([own.status, own.headers["content-type"], own.text], [200, "image/svg+xml", fields.qrSvg]);
        const listed = (await api("/qrcodes?site=site-studio", token)).json.items.find((c) => c.id === "qr-menu");
        const seeded = await request(imagePath(listed.qrImageUrl));
        assert.equal(seeded.status, 200);
        assert.match(seeded.text, /^<svg /);
        assert.equal((await request("/cdn/site-studio/nothing.svg")).status, 404);
        const removed = await api("/qrcodes?site=site-studio&id=" + created.json.item.id, token, { method: "DELETE" });
        assert.equal(removed.status, 204);
      });

      it("statistics: the overview, and a site report with every list, with and without comparison", async () => {
        const overview = (await api("/stats", token)).json;
        assert.equal(overview.days.length, 30);
        assert.ok(overview.sites.some((s) => s.top.length > 0));
        // a site's total is all its codes' scans, also beyond its top five
        const agency = overview.sites.find((s) => s.id === "site-agency");
        const agencyItems = Object.values((await api("/stats?site=site-agency&days=30", token)).json.items);
        assert.ok(agencyItems.filter((i) => i.total > 0).length > 5);
        assert.equal(agency.top.length, 5);
        assert.equal(agency.total, agencyItems.reduce((t, i) => t + i.total, 0));
        assert.ok(agency.total > agency.top.reduce((t, c) => t + c.total, 0));

        const report = (await api("/stats?site=site-studio&days=30", token)).json;
        for (const k of ["countries", "regions", "cities", "devices", "os", "browsers", "langs", "meta"]) assert.ok(Array.isArray(report[k]), k);
        assert.equal(report.days.length, 30);
        assert.equal(report.scans, report.days.reduce((s, d) => s + d.n, 0));
        assert.equal(report.heat.length, 7);
        assert.ok(report.heat.every((h) => h.length === 24));
        assert.ok(report.previous);
        assert.ok(report.codes.menu && report.items.menu);
        assert.ok(report.regions.every((r) => r.key.includes("|")));
        // systems and browsers are data values, not display names
        assert.deepEqual(report.os.map((r) => r.key), ["ios", "android", "windows", "harmonyos"]);
        assert.deepEqual(report.browsers.map((r) => r.key), ["safari", "chrome", "firefox", "duckduckgo"]);
        assert.equal((await api("/stats?site=site-studio&days=365", token)).json.previous, undefined);

        const one = (await api("/stats?site=site-studio&days=7&slug=menu", token)).json;
        assert.deepEqual(Object.keys(one.codes), ["menu"]);
        const bad = await api("/stats?site=site-studio&days=12", token);
        assert.equal(bad.status, 400);

        const csv = await api("/stats?site=site-studio&days=7&format=csv&kind=details", token);
        assert.match(csv.headers["content-type"], /^text\/csv/);
        assert.match(csv.text, /^slug,name,category,scans,unique\n/);
      });

      it("the seed-codes control fills a site with many codes in every state and a year of scans, the same each time", async () => {
        for (const body of [{ site: "nope", count: 5 }, { site: "site-studio", count: -1 }, { site: "site-studio", count: 1.5 }]) {
          assert.equal((await control("seed-codes", body)).status, 400, JSON.stringify(body));
        }
        assert.equal((await control("seed-codes", { site: "site-studio", count: 120 })).status, 204);
        const { items } = (await api("/qrcodes?site=site-studio", token)).json;
        assert.equal(items.length, 120);
        assert.equal(new Set(items.map((c) => c.slug)).size, 120);
        for (const pick of [(c) => c.active && !c.isDraft, (c) => !c.active && !c.isArchived, (c) => c.isDraft, (c) => c.isArchived, (c) => c.category, (c) => c.destinationUrl.includes("utm_campaign=")])
          assert.ok(items.some(pick));
        const report = (await api("/stats?site=site-studio&days=365", token)).json;
        assert.equal(report.days.length, 365);
        assert.equal(report.meta.length, 120);
        assert.ok(report.scans > 0);
        await control("seed-codes", { site: "site-studio", count: 120 });
        assert.deepEqual((await api("/stats?site=site-studio&days=365", token)).json, report);
        // the other sites keep their codes and scans
        assert.equal((await api("/qrcodes?site=site-hosted", token)).json.items.length, 1);
      });

      it("members: owner, list, invite, bad address, and leaving a shared site", async () => {
        const info = (await api("/members?site=site-studio", token)).json;
        assert.equal(info.canManage, true);
        assert.equal(info.owner.email, "camille@example.com");
        assert.ok(info.members.length > 0);
        const invited = await api("/members", token, { method: "POST", body: { site: "site-studio", lang: "en", email: "new@example.com", role: "editor" } });
        assert.ok(invited.json.members.some((m) => m.email === "new@example.com" && m.addedBy === "camille@example.com"));
        const bad = await api("/members", token, { method: "POST", body: { site: "site-studio", lang: "en", email: "nope", role: "editor" } });
        assert.deepEqual([bad.status, bad.json.error], [400, "invalid_email"]);
        const editor = await api("/members?site=site-bistro", token);
        assert.equal(editor.json.canManage, false);
        const left = await api("/members", token, { method: "DELETE", body: { site: "site-bistro", lang: "en", email: "camille@example.com" } });
        assert.deepEqual(left.json, { left: true });
        assert.ok(!(await api("", token)).json.sites.some((s) => s.id === "site-bistro"));
      });

      it("domain and library are checked", async () => {
        const bad = await api("/site", token, { method: "PUT", body: { site: "site-studio", domain: "other.com" } });
        assert.deepEqual([bad.status, bad.json.error], [400, "invalid_domain"]);
        const ok = await api("/site", token, { method: "PUT", body: { site: "site-nodomain", domain: "portfolio-camille.com" } });
        assert.deepEqual(ok.json, { domain: "portfolio-camille.com" });
        const lib = await api("/library", token, { method: "PUT", body: { site: "site-studio", library: { templates: [] } } });
        assert.deepEqual([lib.status, lib.json.error], [400, "invalid_library"]);
      });

      it("connections name this client's session as current; removing it signs out", async () => {
        const info = (await api("/connections", token)).json;
        const own = info.connections.find((c) => c.id === info.current);
        assert.equal(own.app, "desktop");
        assert.ok(info.legacy > 0);
        await api("/connections", token, { method: "DELETE", body: { legacy: true } });
        assert.equal((await api("/connections", token)).json.legacy, 0);
        assert.equal((await api("/connections", token, { method: "DELETE", body: { id: info.current } })).status, 204);
        assert.equal((await api("/connections", token)).status, 401);
      });

      it("sign-out ends only this session; sign-out everywhere ends all", async () => {
        const other = (await signedIn()).access_token;
        assert.equal((await api("/session", token, { method: "POST" })).status, 204);
        assert.equal((await api("", token)).status, 401);
        assert.equal((await api("", other)).status, 200);
        await api("/session", other, { method: "POST", body: { all: true } });
        assert.equal((await api("", other)).status, 401);
      });

      it("the data export and the account deletion with a typed address", async () => {
        const file = await api("/data", token);
        assert.match(file.headers["content-disposition"], /pelmora-account\.json/);
        assert.equal(JSON.parse(file.text).account.email, "camille@example.com");
        assert.ok(!file.text.includes(token));
        const wrong = await api("/data", token, { method: "POST", body: { confirm: "someone@example.com" } });
        assert.deepEqual([wrong.status, wrong.json.error], [400, "confirm_email"]);
        assert.equal((await api("/data", token, { method: "POST", body: { confirm: "Camille@Example.com" } })).status, 204);
        assert.equal((await api("", token)).status, 401);
      });

      it("an injected failure answers the next matching request once", async () => {
        await control("fail-next", { path: "/api/account", status: 429, body: { error: "too_many_requests", message: "slow down" } });
        const first = await api("", token);
        assert.deepEqual([first.status, first.json.error], [429, "too_many_requests"]);
        assert.equal((await api("", token)).status, 200);
      });
    });

    describe("faults", () => {
      let token;
      beforeEach(async () => {
        token = (await signedIn()).access_token;
      });

      const state = async () => (await request("/__test/state")).json;
      const fault = async (body) => assert.equal((await control("fault", body)).status, 204);

      /** A GET that tells what came back, however it ended. */
      const raw = (path) => exchange(path, { headers: { Authorization: "Bearer " + token } });
      const held = async (what) => {
        for (let i = 0; i < 100 && (await state())[what] === 0; i++) await new Promise((r) => setTimeout(r, 20));
        assert.equal((await state())[what], 1, what);
      };
      // Over HTTP/2 a fault ends its own stream only: the run's one connection goes on.
      const sameConnection = async () => {
        if (!h2) return;
        const { accepted, connections } = (await state()).transport;
        const own = connections.filter((c) => c.protocol === "h2"); // the fake browser's speak HTTP/1.1
        assert.deepEqual([accepted.h2, own.map((c) => [c.open, c.earlier])], [0, [[true, true]]]);
      };

      it("answers a status to the next `count` requests of one path and method, and to no other", async () => {
        await fault({ kind: "status", path: "/api/account/stats", method: "GET", status: 503, body: { error: "default" }, count: 2 });
        assert.equal((await api("", token)).status, 200);
        assert.equal((await api("/stats", token, { method: "POST" })).status, 404);
        for (let i = 0; i < 2; i++) {
          const failed = await api("/stats", token);
          assert.deepEqual([failed.status, failed.json.error], [503, "default"]);
        }
        assert.equal((await api("/stats", token)).status, 200);
      });

      it("lets the first `skip` matching requests through before failing the next ones", async () => {
        await fault({ kind: "status", path: "/api/account", method: "GET", status: 503, skip: 1 });
        assert.equal((await api("/stats", token)).status, 200, "another path does not count");
        assert.equal((await api("", token)).status, 200);
        assert.equal((await api("", token)).status, 503);
        assert.equal((await api("", token)).status, 200);
      });

      it("without a path fails every request but the controls, and clear-faults ends it", async () => {
        await fault({ kind: "status", count: 3 });
        assert.equal((await api("", token)).status, 500);
        assert.equal((await request("/signup")).status, 500);
        assert.equal((await state()).faultsLeft, 1);
        await control("clear-faults");
        assert.equal((await state()).faultsLeft, 0);
        assert.equal((await api("", token)).status, 200);
      });

      it("cuts the real answer half-way, the whole length announced, then answers whole again", async () => {
        await fault({ kind: "cut", path: "/api/account/qrcodes" });
        const cut = await raw("/api/account/qrcodes?site=site-studio");
        assert.equal(cut.status, 200);
        assert.equal(cut.ended, false, JSON.stringify(cut));
        assert.ok(cut.received < cut.announced && cut.received > 0, JSON.stringify(cut));
        const whole = await raw("/api/account/qrcodes?site=site-studio");
        assert.deepEqual([whole.ended, whole.received], [true, whole.announced]);
        assert.equal(cut.received, Math.floor(whole.announced / 2));
        await sameConnection();
      });

      it("refuses: the connection closes with no answer, once", async () => {
        await fault({ kind: "refuse" });
        const refused = await raw("/api/account");
        assert.deepEqual([refused.status, refused.ended], [null, false]);
        assert.equal((await raw("/api/account")).status, 200);
        await sameConnection();
      });

      it("stalls after reading the request, answering nothing until the faults are cleared", async () => {
        await fault({ kind: "stall", path: "/api/account" });
        const stalled = raw("/api/account");
        let settled = false;
        void stalled.then(() => (settled = true));
        await held("stalled");
        // the request is held: other requests go through meanwhile, it stays unanswered
        assert.equal((await api("", token)).status, 200);
        assert.equal(settled, false);
        // open now: the held one and the state's own
        assert.equal((await state()).transport.open.responses, 2);
        await control("clear-faults");
        const end = await stalled;
        assert.deepEqual([end.status, end.ended], [null, false]);
        assert.equal((await state()).stalled, 0);
        for (let i = 0; i < 100 && (await state()).transport.open.responses > 1; i++) await new Promise((r) => setTimeout(r, 20));
        assert.equal((await state()).transport.open.responses, 1);
        await sameConnection();
      });

      it("slows: the real answer comes after its time, or at once when the faults are cleared", async () => {
        const expected = (await api("/stats", token)).text;
        await fault({ kind: "slow", path: "/api/account/stats", ms: 200 });
        const late = await api("/stats", token);
        assert.deepEqual([late.status, late.text], [200, expected]);
        assert.equal((await state()).slowed, 0);

        await fault({ kind: "slow", path: "/api/account/stats", ms: 600000 });
        const waiting = raw("/api/account/stats");
        let settled = false;
        void waiting.then(() => (settled = true));
        await held("slowed");
        assert.equal((await api("", token)).status, 200);
        assert.equal(settled, false);
        await control("clear-faults");
        const answered = await waiting;
        assert.deepEqual([answered.status, answered.ended, answered.text], [200, true, expected]);
        assert.equal((await state()).slowed, 0);
      });

      for (const [label, body] of [
        ["an unknown kind", { kind: "late" }],
        ["a slow fault without its time", { kind: "slow" }],
        ["a slow fault longer than ten minutes", { kind: "slow", ms: 600001 }],
        ["a relative path", { kind: "cut", path: "api" }],
        ["a count of 0", { kind: "stall", count: 0 }],
        ["a negative skip", { kind: "status", skip: -1 }],
        ["a status out of range", { kind: "status", status: 99 }],
      ]) {
        it(`refuses ${label}`, async () => {
          assert.equal((await control("fault", body)).status, 400);
          assert.equal((await state()).faultsLeft, 0);
        });
      }
    });

    describe("connections", () => {
      const state = async () => (await request("/__test/state")).json.transport;

      it("counts the connections with their protocol and user agent, and the requests each carried", async () => {
        await Promise.all([1, 2, 3].map((n) => request("/signup", { headers: { "User-Agent": "probe/" + n } })));
        const { accepted, connections, open } = await state();
        if (h2) {
          // all on the run's one connection, opened before the reset: none accepted since
          assert.deepEqual(accepted, { h2: 0, "http/1.1": 0 });
          assert.deepEqual(connections.map((c) => [c.protocol, c.requests, c.open, c.earlier]), [["h2", 4, true, true]]);
        } else {
          // one each, the state's own the fourth
          assert.deepEqual(accepted, { h2: 0, "http/1.1": 4 });
          assert.deepEqual(connections.map((c) => [c.protocol, c.requests, c.earlier]), Array(4).fill(["http/1.1", 1, false]));
          assert.deepEqual(connections.map((c) => c.agent).sort(), ["", "probe/1", "probe/2", "probe/3"]);
        }
        assert.equal(open.responses, 1, "the state's own answer");
        assert.ok(open.connections >= 1);
      });
    });

    describe("update endpoint and pages", () => {
      it("answers 204 by default and the set description when asked", async () => {
        assert.equal((await request("/api/desktop/update/windows/x86_64/1.0.1")).status, 204);
        await control("update", { status: 200, body: { version: "1.0.2", url: "https://x/p.exe", signature: "c2ln" } });
        const res = await request("/api/desktop/update/linux/x86_64/1.0.1");
        assert.deepEqual([res.status, res.json.version], [200, "1.0.2"]);
      });

      it("serves the connected and sign-up pages in both languages", async () => {
        for (const path of ["/connected?app=desktop&status=ok", "/fr/connecte?app=desktop", "/signup", "/fr/inscription"]) {
          const res = await request(path);
          assert.equal(res.status, 200, path);
          assert.match(res.headers["content-type"], /^text\/html/);
        }
      });
    });
  });
}

describe("start", () => {
  it("closes a connection left idle for idleMs, over either protocol", async () => {
    const other = mkdtempSync(join(tmpdir(), "standin-idle-"));
    const idle = await startStandin({ port: 0, dir: other, idleMs: 100 });
    const url = `https://127.0.0.1:${idle.port}/signup`;
    const cert = readFileSync(idle.certPath);
    try {
      const agent = new https.Agent({ keepAlive: true, ca: cert });
      const socket = await new Promise((resolve, reject) => {
        const req = https.get(url, { agent }, (res) => res.resume().on("end", () => resolve(req.socket)));
        req.on("error", reject);
      });
      await new Promise((resolve) => (socket.destroyed ? resolve() : socket.once("close", resolve)));
      agent.destroy();
      const session = http2.connect(url, { ca: cert });
      const goaway = new Promise((resolve) => session.once("goaway", resolve));
      await new Promise((resolve, reject) => session.request({ ":path": "/signup" }).on("error", reject).on("end", resolve).resume());
      await goaway;
      session.close();
      assert.deepEqual((await exchangeState(idle.port, cert)).accepted, { h2: 1, "http/1.1": 2 });
    } finally {
      await idle.close();
      rmSync(other, { recursive: true, force: true });
    }
  });

  it("stops with its connections open over either protocol, and listens again with its data kept", async () => {
    const other = mkdtempSync(join(tmpdir(), "standin-stop-"));
    const stopped = await startStandin({ port: 0, dir: other });
    const cert = readFileSync(stopped.certPath);
    const url = `https://127.0.0.1:${stopped.port}/signup`;
    try {
      const session = http2.connect(url, { ca: cert });
      const sessionClosed = new Promise((resolve) => session.once("close", resolve));
      await new Promise((resolve, reject) => session.request({ ":path": "/signup" }).on("error", reject).on("end", resolve).resume());
      const agent = new https.Agent({ keepAlive: true, ca: cert });
      const socket = await new Promise((resolve, reject) => {
        const req = https.get(url, { agent }, (res) => res.resume().on("end", () => resolve(req.socket)));
        req.on("error", reject);
      });
      const socketClosed = new Promise((resolve) => (socket.destroyed ? resolve() : socket.once("close", resolve)));
      const { server } = stopped;
      await new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      });
      await Promise.all([sessionClosed, socketClosed]);
      agent.destroy();
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(stopped.port, "127.0.0.1", resolve);
      });
      assert.deepEqual((await exchangeState(stopped.port, cert)).accepted, { h2: 1, "http/1.1": 2 });
    } finally {
      await stopped.close();
      rmSync(other, { recursive: true, force: true });
    }
  });

  it("a second stand-in on a taken port fails and leaves the running one's certificate alone", async () => {
    await assert.rejects(startStandin({ port: standin.port, dir }), /EADDRINUSE/);
    assert.deepEqual(readFileSync(join(dir, "cert.pem")), ca);
    assert.equal((await request("/signup")).status, 200);
  });
});
