// Local stand-in for the Pelmora web service, for tests and the demo: the
// OAuth endpoints, the account API, the update endpoint and a few pages, over
// HTTPS on 127.0.0.1 with a certificate made at start, in HTTP/2 or HTTP/1.1
// as the client offers (ALPN), as real services do. State lives in memory.
// A control API under /__test/ lets tests steer it; the real service has none.
//
//   node tools/standin/server.mjs        prints "ready" once it listens
//
// Environment: PELMORA_STANDIN_PORT (default 47615), PELMORA_STANDIN_DIR
// (default /tmp/pelmora-standin, where cert.pem and key.pem go),
// PELMORA_STANDIN_VERBOSE=1 for one line per request (never with tokens).

import { execFileSync } from "node:child_process";
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, realpathSync, renameSync, rmSync } from "node:fs";
import http2 from "node:http2";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";
import QRCode from "qrcode";
import { seedData } from "./seed.mjs";
import { manyCodes } from "./scale-seed.mjs";

export const CLIENT_ID = "pelmora-desktop";
const CODE_LIFETIME_MS = 60_000;
const DEFAULT_TOKEN_LIFETIME_S = 3600;
const MAX_BODY_BYTES = 8 * 1024 * 1024;
const LOOPBACK_REDIRECT = /^http:\/\/127\.0\.0\.1:(\d{1,5})\/callback$/;
const SLUG = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const STATS_DAYS = new Set([7, 30, 90, 365]);

// ---------------------------------------------------------------- certificate

/** Makes a fresh self-signed certificate for IP 127.0.0.1 with openssl. */
export function makeCertificate(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const tmpKey = join(dir, `key.${process.pid}.tmp`);
  const tmpCert = join(dir, `cert.${process.pid}.tmp`);
  execFileSync(
    "openssl",
    [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", tmpKey, "-out", tmpCert, "-days", "30", "-subj", "/CN=Pelmora stand-in",
      "-addext", "subjectAltName=IP:127.0.0.1",
      "-addext", "basicConstraints=critical,CA:TRUE",
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  chmodSync(tmpKey, 0o600);
  const tls = { key: readFileSync(tmpKey), cert: readFileSync(tmpCert) };
  return {
    ...tls,
    // Put in place only once the port is ours, so that a second start that
    // fails does not replace a running stand-in's certificate. Renamed, so a
    // reader never sees half a file.
    install() {
      renameSync(tmpKey, join(dir, "key.pem"));
      renameSync(tmpCert, join(dir, "cert.pem"));
    },
    discard() {
      rmSync(tmpKey, { force: true });
      rmSync(tmpCert, { force: true });
    },
  };
}

// ---------------------------------------------------------------- helpers

const token = (prefix) => prefix + randomBytes(32).toString("base64url");
const s256 = (verifier) => createHash("sha256").update(verifier, "ascii").digest("base64url");

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

class HttpError extends Error {
  constructor(status, code, message = "", extra = {}) {
    super(message || code);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}
const fail = (status, code, message, extra) => {
  throw new HttpError(status, code, message, extra);
};

function send(res, status, body, headers = {}) {
  const isText = typeof body === "string" || Buffer.isBuffer(body);
  const payload = body === undefined ? "" : isText ? body : JSON.stringify(body);
  const type = body === undefined ? {} : isText ? {} : { "Content-Type": "application/json; charset=utf-8" };
  res.writeHead(status, { "Cache-Control": "no-store", ...type, ...headers, "Content-Length": Buffer.byteLength(payload) });
  res.end(payload);
}

function page(res, title, text, status = 200) {
  const esc = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  send(
    res,
    status,
    `<!doctype html><html><head><meta charset="utf-8"><title>${esc(title)}</title></head>` +
      `<body><main><h1>${esc(title)}</h1><p>${esc(text)}</p></main></body></html>`,
    { "Content-Type": "text/html; charset=utf-8" },
  );
}

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_BODY_BYTES) fail(413, "too_large", "Request body too large");
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString("utf8");
}

async function readJson(req) {
  const text = await readBody(req);
  if (text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    fail(400, "invalid_json", "Body is not JSON");
  }
}

const isRecord = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const nonEmpty = (v) => typeof v === "string" && v.trim() !== "";

function isHttpUrl(v) {
  if (typeof v !== "string") return false;
  try {
    const u = new URL(v);
    return (u.protocol === "https:" || u.protocol === "http:") && u.hostname.includes(".");
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- the service

// updatesDir: the folder whose files GET /downloads/NAME serves (update packages).
// transport: the connections' count of startStandin, reset with the rest and
// shown in the state.
export function createStandin({ now = () => Date.now(), updatesDir = null, origin = "https://127.0.0.1:47615", transport = null } = {}) {
  // QR images as the site's file host would serve them: the stored SVG of a
  // code, or a plain rendering of its address for the seeded ones.
  const imageBase = origin + "/cdn";
  let images; // "site/slug" -> svg text
  let data;
  let codes; // authorisation codes: code -> grant
  let sessions; // id -> session
  let accessTokens; // token -> {sessionId, exp}
  let refreshTokens; // token -> {sessionId, active}
  let controls;
  let counters;
  // Requests held without an answer by a "stall" fault, ended by a reset.
  const stalled = new Set();
  // Requests held by a "slow" fault: their answer, given at its time or on a reset.
  const slowed = new Map();

  function releaseHeld() {
    for (const res of stalled) dropRequest(res, http2.constants.NGHTTP2_CANCEL);
    stalled.clear();
    for (const [timer, answer] of slowed) {
      clearTimeout(timer);
      answer();
    }
    slowed.clear();
  }

  function reset() {
    releaseHeld();
    transport?.reset();
    data = seedData(now(), imageBase);
    images = new Map();
    codes = new Map();
    sessions = new Map();
    accessTokens = new Map();
    refreshTokens = new Map();
    controls = { refuseNext: false, tokenLifetime: DEFAULT_TOKEN_LIFETIME_S, faults: [], update: null };
    counters = { authorize: 0, tokenRequests: { authorization_code: 0, refresh_token: 0 }, revocations: 0, accountRequests: 0, updateChecks: 0 };
  }
  reset();

  // ------------------------------------------------------------ sessions

  function activeSessions() {
    return [...sessions.values()].filter((s) => s.active);
  }

  function endSession(id) {
    const s = sessions.get(id);
    if (!s) return;
    s.active = false;
    for (const [t, a] of accessTokens) if (a.sessionId === id) accessTokens.delete(t);
    for (const r of refreshTokens.values()) if (r.sessionId === id) r.active = false;
  }

  function issueTokens(sessionId) {
    const access = token("pa_");
    const refresh = token("pr_");
    const lifetime = controls.tokenLifetime;
    const seconds = lifetime === null ? DEFAULT_TOKEN_LIFETIME_S : lifetime;
    accessTokens.set(access, { sessionId, exp: now() + seconds * 1000 });
    refreshTokens.set(refresh, { sessionId, active: true });
    const answer = { access_token: access, token_type: "Bearer", refresh_token: refresh, scope: "account" };
    // A lifetime of null leaves expires_in out, as some servers do.
    if (lifetime !== null) answer.expires_in = lifetime;
    return answer;
  }

  function bearer(req) {
    const header = req.headers.authorization || "";
    const m = /^Bearer ([A-Za-z0-9_\-.~+/]+=*)$/.exec(header);
    if (!m || data.account.deleted) return null;
    const entry = accessTokens.get(m[1]);
    if (!entry || entry.exp <= now()) return null;
    const session = sessions.get(entry.sessionId);
    if (!session || !session.active) return null;
    session.lastUsedAt = new Date(now()).toISOString();
    return session;
  }

  // ------------------------------------------------------------ OAuth

  function authorize(url, res) {
    counters.authorize += 1;
    const q = url.searchParams;
    const redirect = q.get("redirect_uri") || "";
    // Never send the browser to an address that is not the client's own
    // loopback listener.
    if (q.get("client_id") !== CLIENT_ID) return page(res, "Sign-in error", "Unknown application.", 400);
    const port = LOOPBACK_REDIRECT.exec(redirect);
    if (!port || Number(port[1]) < 1 || Number(port[1]) > 65535) {
      return page(res, "Sign-in error", "The return address is not allowed.", 400);
    }
    const state = q.get("state") || "";
    const back = (params) => {
      const target = new URL(redirect);
      for (const [k, v] of params) target.searchParams.append(k, v);
      if (state) target.searchParams.append("state", state);
      send(res, 302, undefined, { Location: target.toString() });
    };
    if (q.get("response_type") !== "code") return back([["error", "unsupported_response_type"]]);
    const challenge = q.get("code_challenge") || "";
    if (q.get("code_challenge_method") !== "S256" || !/^[A-Za-z0-9_-]{43}$/.test(challenge)) {
      return back([["error", "invalid_request"], ["error_description", "PKCE S256 required"]]);
    }
    if (!state) return back([["error", "invalid_request"], ["error_description", "state required"]]);
    if (controls.refuseNext) {
      controls.refuseNext = false;
      return back([["error", "access_denied"]]);
    }
    const code = token("pc_");
    codes.set(code, { challenge, redirect, exp: now() + CODE_LIFETIME_MS, used: false, sessionId: null });
    back([["code", code]]);
  }

  function tokenEndpoint(form) {
    const oauthFail = (error, description, status = 400) => fail(status, error, description);
    if (form.get("client_id") !== CLIENT_ID) oauthFail("invalid_client", "Unknown client", 401);
    const grant = form.get("grant_type");
    if (grant === "authorization_code") {
      counters.tokenRequests.authorization_code += 1;
      const code = form.get("code") || "";
      const entry = codes.get(code);
      if (!entry || entry.exp <= now()) oauthFail("invalid_grant", "Unknown or expired code");
      if (entry.used) {
        // A code used twice: whatever it gave is no longer trusted.
        if (entry.sessionId) endSession(entry.sessionId);
        oauthFail("invalid_grant", "Code already used");
      }
      if (form.get("redirect_uri") !== entry.redirect) oauthFail("invalid_grant", "redirect_uri does not match");
      const verifier = form.get("code_verifier") || "";
      if (!/^[A-Za-z0-9\-._~]{43,128}$/.test(verifier) || !sameText(s256(verifier), entry.challenge)) {
        oauthFail("invalid_grant", "code_verifier does not match");
      }
      entry.used = true;
      const id = "conn-" + randomBytes(6).toString("hex");
      const at = new Date(now()).toISOString();
      sessions.set(id, { id, app: "desktop", createdAt: at, lastUsedAt: at, active: true });
      entry.sessionId = id;
      return issueTokens(id);
    }
    if (grant === "refresh_token") {
      counters.tokenRequests.refresh_token += 1;
      const entry = refreshTokens.get(form.get("refresh_token") || "");
      if (!entry) oauthFail("invalid_grant", "Unknown refresh token");
      const session = sessions.get(entry.sessionId);
      if (!entry.active) {
        // A rotated-out token came back: end the whole session.
        endSession(entry.sessionId);
        oauthFail("invalid_grant", "Refresh token already used");
      }
      if (!session || !session.active || data.account.deleted) oauthFail("invalid_grant", "Session ended");
      entry.active = false;
      session.lastUsedAt = new Date(now()).toISOString();
      return issueTokens(entry.sessionId);
    }
    oauthFail("unsupported_grant_type", "Unsupported grant_type");
  }

  function revokeEndpoint(form) {
    counters.revocations += 1;
    if (form.get("client_id") !== CLIENT_ID) fail(401, "invalid_client", "Unknown client");
    const t = form.get("token") || "";
    const refresh = refreshTokens.get(t);
    if (refresh) endSession(refresh.sessionId);
    accessTokens.delete(t);
    // Unknown tokens are no error (RFC 7009).
  }

  // ------------------------------------------------------------ account API

  const siteOf = (id, { mustBeConnected = true } = {}) => {
    const site = data.sites.find((s) => s.id === id);
    if (!site) fail(404, "not_connected", "Unknown site");
    if (mustBeConnected && !site.connected) fail(409, "not_connected", "Site not connected");
    if (mustBeConnected && site.accessExpired) fail(409, "reconnect_required", "Access to the site expired");
    return site;
  };
  const roleOf = (site) => site.role || "owner";
  const canManage = (site) => roleOf(site) !== "editor";
  const withCollection = (site) => {
    if (!site.detail.collection) fail(409, "collection_missing", "No QR Codes collection");
    return site;
  };

  function summary(site) {
    const out = { id: site.id, connected: site.connected, hosted: site.hosted, shared: site.shared };
    for (const k of ["name", "shortName", "role", "owner", "lastPublished", "designerUrl"]) {
      if (site[k] !== undefined && site[k] !== null) out[k] = site[k];
    }
    return out;
  }

  function accountSummary() {
    const a = data.account;
    return {
      account: {
        firstName: a.firstName,
        lastName: a.lastName,
        email: a.email,
        createdAt: a.createdAt,
        lastLoginAt: a.lastLoginAt,
        sessions: activeSessions().length,
      },
      sites: data.sites.map(summary),
    };
  }

  function siteDetail(site) {
    const d = site.detail;
    const out = { id: site.id, role: roleOf(site), domains: d.domains, countScans: d.countScans, library: d.library };
    if (site.designerUrl) out.designerUrl = site.designerUrl;
    if (d.collection) out.collection = d.collection;
    if (d.domain !== null) out.domain = d.domain;
    return out;
  }

  function scanTotals(siteId, slug) {
    const days = data.scans[siteId + "/" + slug] || [];
    const total = days.reduce((s, d) => s + d.n, 0);
    const last30 = days.slice(0, 30).reduce((s, d) => s + d.n, 0);
    return { total, last30 };
  }

  function listItem(siteId, item) {
    return { ...item, scans: scanTotals(siteId, item.slug) };
  }

  function findCode(site, id) {
    const item = (data.codes[site.id] || []).find((c) => c.id === id);
    if (!item) fail(404, "not_found", "Unknown QR code");
    return item;
  }

  function checkCodeFields(site, body, current) {
    if ("name" in body && !nonEmpty(body.name)) fail(400, "invalid_name", "Name required");
    if ("slug" in body) {
      if (typeof body.slug !== "string" || !SLUG.test(body.slug) || body.slug.length > 64) fail(400, "invalid_slug", "Invalid slug");
      const taken = data.codes[site.id].some((c) => c.slug === body.slug && c !== current);
      if (taken) fail(409, "slug_taken", "Slug already used");
    }
    if ("destinationUrl" in body && !isHttpUrl(body.destinationUrl)) fail(400, "invalid_destination_url", "Invalid URL");
    if ("category" in body && typeof body.category !== "string") fail(400, "invalid_request", "Invalid category");
    if ("active" in body && typeof body.active !== "boolean") fail(400, "invalid_request", "Invalid active");
    for (const k of ["qrTarget", "qrStyle", "qrTemplate"]) {
      if (k in body && typeof body[k] !== "string") fail(400, "invalid_request", "Invalid " + k);
    }
    if ("qrSvg" in body && (typeof body.qrSvg !== "string" || !body.qrSvg.trimStart().startsWith("<svg"))) {
      fail(400, "create_failed", "Invalid image");
    }
  }

  function applyCodeFields(site, item, body) {
    for (const k of ["name", "slug", "destinationUrl", "category", "active", "qrTarget", "qrStyle", "qrTemplate"]) {
      if (k in body) item[k] = body[k];
    }
    if ("qrSvg" in body) {
      images.set(site.id + "/" + item.slug, body.qrSvg);
      item.qrImageUrl = `${imageBase}/${site.id}/${item.slug}.svg?v=${now()}`;
    }
  }

  function checkLibrary(site, library) {
    const isLook = (s) =>
      isRecord(s) && ["fg", "bg", "eye", "dots", "corners", "ecLevel"].every((k) => typeof s[k] === "string");
    const ok =
      isRecord(library) &&
      Array.isArray(library.templates) &&
      library.templates.length > 0 &&
      library.templates.every((t) => isRecord(t) && nonEmpty(t.id) && typeof t.name === "string" && t.name.length <= 60 && isLook(t.style)) &&
      typeof library.defaultTemplateId === "string" &&
      isRecord(library.customStyles) &&
      Object.values(library.customStyles).every(isLook) &&
      isRecord(library.logos) &&
      Object.values(library.logos).every((v) => typeof v === "string" && v.startsWith("data:image/"));
    if (!ok) fail(400, "invalid_library", "Invalid library");
    if (Object.keys(library.logos).length > 30) fail(400, "too_many_logos", "At most 30 logos");
    if (Object.values(library.logos).some((v) => v.length > 2_800_000)) fail(400, "logo_too_large", "Logo too large");
    if (roleOf(site) === "editor" && JSON.stringify(library.templates) !== JSON.stringify(site.detail.library.templates)) {
      fail(403, "forbidden", "Editors cannot change templates");
    }
  }

  function membersInfo(site) {
    const owner = site.ownerRecord || { name: [data.account.firstName, data.account.lastName].join(" "), email: data.account.email };
    return { canManage: canManage(site), owner, members: site.members };
  }

  function overviewStats() {
    const days = [];
    const base = now() - (now() % 86_400_000);
    for (let d = 29; d >= 0; d--) {
      const key = new Date(base - d * 86_400_000).toISOString().slice(0, 10);
      let n = 0;
      for (const list of Object.values(data.scans)) n += list.find((x) => x.day === key)?.n ?? 0;
      days.push({ day: key, n });
    }
    const sites = data.sites
      .filter((s) => s.connected)
      .map((s) => {
        const all = (data.codes[s.id] || []).map((c) => ({ slug: c.slug, ...scanTotals(s.id, c.slug) }));
        const tops = [...all]
          .sort((a, b) => b.last30 - a.last30)
          .slice(0, 5)
          .map(({ slug, last30, total }) => ({ slug, last30, total }));
        // the site's all-time scans, not only those of its top codes
        return { id: s.id, total: all.reduce((t, c) => t + c.total, 0), top: tops };
      });
    return { days, sites };
  }

  function siteStats(site, period, slug) {
    const list = (data.codes[site.id] || []).filter((c) => !slug || c.slug === slug);
    const perCode = list.map((c) => ({ c, days: data.scans[site.id + "/" + c.slug] || [] }));
    const sumDays = (from, to, field) =>
      perCode.reduce((s, { days }) => s + days.slice(from, to).reduce((t, d) => t + d[field], 0), 0);
    const base = now() - (now() % 86_400_000);
    const days = [];
    for (let d = period - 1; d >= 0; d--) {
      const key = new Date(base - d * 86_400_000).toISOString().slice(0, 10);
      let n = 0;
      let u = 0;
      for (const { days: ds } of perCode) {
        n += ds[d]?.n ?? 0;
        u += ds[d]?.u ?? 0;
      }
      days.push({ day: key, n, u });
    }
    const scans = sumDays(0, period, "n");
    const split = (parts) => {
      let left = scans;
      return parts.map(([key, share], i) => {
        const n = i === parts.length - 1 ? left : Math.floor(scans * share);
        left -= n;
        return [key, n];
      });
    };
    const heat = Array.from({ length: 7 }, (_, wd) => Array.from({ length: 24 }, (_, h) => (scans ? ((wd + 1) * (h + 3)) % 11 : 0)));
    const codesMap = {};
    const items = {};
    for (const { c, days: ds } of perCode) {
      const sum = (from, to, f) => ds.slice(from, to).reduce((t, d) => t + d[f], 0);
      codesMap[c.slug] = { n: sum(0, period, "n"), u: sum(0, period, "u"), prev: sum(period, 2 * period, "n") };
      items[c.slug] = scanTotals(site.id, c.slug);
    }
    const meta = (data.codes[site.id] || []).map((c) => {
      let p = { campaign: "", source: "", medium: "" };
      try {
        const u = new URL(c.destinationUrl).searchParams;
        p = { campaign: u.get("utm_campaign") || "", source: u.get("utm_source") || "", medium: u.get("utm_medium") || "" };
      } catch {
        // Kept empty.
      }
      return { slug: c.slug, name: c.name, ...p, category: c.category };
    });
    const report = {
      scans,
      unique: sumDays(0, period, "u"),
      total: perCode.reduce((s, { days: ds }) => s + ds.reduce((t, d) => t + d.n, 0), 0),
      days,
      heat,
      countries: split([["FR", 0.5], ["BE", 0.2], ["CA", 0.1], ["", 0.2]]).map(([country, n]) => ({ country, n })),
      regions: split([["FR|Île-de-France", 0.6], ["FR|Bretagne", 0.3], ["BE|", 0.1]]).map(([key, n]) => ({ key, n })),
      cities: split([["FR|Paris", 0.5], ["FR|Rennes", 0.3], ["CA|Montréal", 0.2]]).map(([key, n]) => ({ key, n })),
      devices: split([["mobile", 0.8], ["tablet", 0.05], ["desktop", 0.15]]).map(([device, n]) => ({ device, n })),
      // data values, as the service sends them; the last of each has no name in the interface's texts
      os: split([["ios", 0.5], ["android", 0.35], ["windows", 0.1], ["harmonyos", 0.05]]).map(([key, n]) => ({ key, n })),
      browsers: split([["safari", 0.5], ["chrome", 0.4], ["firefox", 0.05], ["duckduckgo", 0.05]]).map(([key, n]) => ({ key, n })),
      langs: split([["fr", 0.7], ["en", 0.3]]).map(([key, n]) => ({ key, n })),
      meta,
      codes: codesMap,
      items,
    };
    // The year view has no earlier period to compare with.
    if (period !== 365) report.previous = { scans: sumDays(period, 2 * period, "n"), unique: sumDays(period, 2 * period, "u") };
    return report;
  }

  function statsCsv(site, period, details) {
    const report = siteStats(site, period);
    const esc = (v) => (/[",\n]/.test(String(v)) ? `"${String(v).replace(/"/g, '""')}"` : String(v));
    const lines = details
      ? [["slug", "name", "category", "scans", "unique"], ...report.meta.map((m) => [m.slug, m.name, m.category, report.codes[m.slug]?.n ?? 0, report.codes[m.slug]?.u ?? 0])]
      : [["day", "scans", "unique"], ...report.days.map((d) => [d.day, d.n, d.u])];
    return lines.map((l) => l.map(esc).join(",")).join("\n") + "\n";
  }

  function connectionsInfo(session) {
    const own = activeSessions().map(({ id, app, createdAt, lastUsedAt }) => ({ id, app, createdAt, lastUsedAt }));
    return { connections: [...own, ...data.connections], current: session.id, legacy: data.legacy };
  }

  async function account(req, res, url, sub) {
    counters.accountRequests += 1;
    const session = bearer(req);
    if (!session) return send(res, 401, { error: "signed_out", message: "Sign in again" });
    const q = url.searchParams;
    const method = req.method;
    const body = method === "GET" ? undefined : await readJson(req);
    const b = isRecord(body) ? body : {};
    const route = method + " " + sub;

    switch (route) {
      case "GET ": {
        const lang = q.get("lang");
        if (lang === "fr" || lang === "en") data.account.lang = lang;
        return send(res, 200, accountSummary());
      }
      case "GET /site":
        return send(res, 200, siteDetail(siteOf(q.get("site"))));
      case "PUT /site": {
        const site = siteOf(b.site);
        if ("domain" in b) {
          if (roleOf(site) === "editor") fail(403, "forbidden", "Editors cannot choose the domain");
          if (typeof b.domain !== "string" || !site.detail.domains.includes(b.domain)) fail(400, "invalid_domain", "Unknown domain");
          site.detail.domain = b.domain;
          return send(res, 200, { domain: b.domain });
        }
        if ("countScans" in b) {
          if (typeof b.countScans !== "boolean") fail(400, "invalid_request", "countScans must be a boolean");
          if (!canManage(site)) fail(403, "forbidden", "Not allowed");
          site.detail.countScans = b.countScans;
          return send(res, 200, { countScans: b.countScans });
        }
        return fail(400, "invalid_request", "Nothing to change");
      }
      case "GET /stats": {
        if (!q.has("site")) return send(res, 200, overviewStats());
        const site = withCollection(siteOf(q.get("site")));
        const period = Number(q.get("days"));
        if (!STATS_DAYS.has(period)) fail(400, "invalid_request", "days must be 7, 30, 90 or 365");
        if (q.get("format") === "csv") {
          const details = q.get("kind") === "details";
          const name = `pelmora-${details ? "details" : "scans"}-${period}d.csv`;
          return send(res, 200, statsCsv(site, period, details), {
            "Content-Type": "text/csv; charset=utf-8",
            "Content-Disposition": `attachment; filename="${name}"`,
          });
        }
        const slug = q.get("slug");
        if (slug && !data.codes[site.id].some((c) => c.slug === slug)) fail(404, "not_found", "Unknown QR code");
        return send(res, 200, siteStats(site, period, slug));
      }
      case "GET /qrcodes": {
        const site = withCollection(siteOf(q.get("site")));
        return send(res, 200, { items: data.codes[site.id].map((c) => listItem(site.id, c)) });
      }
      case "PATCH /qrcodes": {
        const site = withCollection(siteOf(b.site));
        const item = findCode(site, b.id);
        checkCodeFields(site, b, item);
        applyCodeFields(site, item, b);
        return send(res, 200, { item: { ...item } });
      }
      case "POST /qrcodes": {
        const site = withCollection(siteOf(b.site));
        if ("action" in b) {
          const item = findCode(site, b.id);
          if (b.action === "archive") Object.assign(item, { isArchived: true, active: false });
          else if (b.action === "restore") Object.assign(item, { isArchived: false });
          else if (b.action === "publish") Object.assign(item, { isDraft: false });
          else fail(400, "invalid_request", "Unknown action");
          return send(res, 200, { ok: true });
        }
        for (const k of ["name", "slug", "destinationUrl", "qrSvg"]) if (!(k in b)) b[k] = "";
        checkCodeFields(site, b, null);
        const item = {
          id: "qr-" + randomBytes(5).toString("hex"),
          name: "", slug: "", destinationUrl: "", category: "", active: true,
          isDraft: b.publish !== true, isArchived: false, createdOn: new Date(now()).toISOString(),
          qrImageUrl: "", qrTemplate: "custom", qrStyle: "", qrTarget: "",
        };
        applyCodeFields(site, item, b);
        data.codes[site.id].push(item);
        return send(res, 201, { item: { ...item } });
      }
      case "DELETE /qrcodes": {
        const site = withCollection(siteOf(q.get("site")));
        const item = findCode(site, q.get("id"));
        data.codes[site.id] = data.codes[site.id].filter((c) => c !== item);
        delete data.scans[site.id + "/" + item.slug];
        return send(res, 204);
      }
      case "PUT /library": {
        const site = siteOf(b.site);
        checkLibrary(site, b.library);
        site.detail.library = b.library;
        return send(res, 200, site.detail.library);
      }
      case "POST /sites": {
        const site = siteOf(b.siteId, { mustBeConnected: false });
        if (b.action !== "disconnect") fail(400, "invalid_request", "Unknown action");
        if (site.shared) fail(403, "forbidden", "Only the owner can disconnect a site");
        site.connected = false;
        return send(res, 200, { ok: true });
      }
      case "GET /members":
        return send(res, 200, membersInfo(siteOf(q.get("site"))));
      case "POST /members":
      case "PATCH /members": {
        const site = siteOf(b.site);
        if (!canManage(site)) fail(403, "forbidden", "Not allowed");
        const email = typeof b.email === "string" ? b.email.trim().toLowerCase() : "";
        if (!EMAIL.test(email)) fail(400, "invalid_email", "Invalid email");
        if (b.role !== "admin" && b.role !== "editor") fail(400, "invalid_request", "Invalid role");
        const existing = site.members.find((m) => m.email === email);
        if (method === "POST") {
          if (existing || email === membersInfo(site).owner.email) fail(409, "member_exists", "Already a member");
          site.members.push({ email, role: b.role, addedBy: data.account.email });
        } else {
          if (!existing) fail(404, "not_found", "Not a member");
          existing.role = b.role;
        }
        return send(res, 200, membersInfo(site));
      }
      case "DELETE /members": {
        const site = siteOf(b.site);
        const email = typeof b.email === "string" ? b.email.trim().toLowerCase() : "";
        const self = email === data.account.email;
        if (!self && !canManage(site)) fail(403, "forbidden", "Not allowed");
        if (!site.members.some((m) => m.email === email)) fail(404, "not_found", "Not a member");
        site.members = site.members.filter((m) => m.email !== email);
        if (self && site.shared) {
          data.sites = data.sites.filter((s) => s !== site);
          return send(res, 200, { left: true });
        }
        return send(res, 200, membersInfo(site));
      }
      case "POST /session": {
        if (b.all === true) for (const s of activeSessions()) endSession(s.id);
        else endSession(session.id);
        return send(res, 204);
      }
      case "GET /data": {
        const exported = {
          exportedAt: new Date(now()).toISOString(),
          account: accountSummary().account,
          sites: data.sites.map((s) => ({ ...summary(s), qrcodes: data.codes[s.id] || [] })),
        };
        return send(res, 200, JSON.stringify(exported, null, 2), {
          "Content-Type": "application/json; charset=utf-8",
          "Content-Disposition": 'attachment; filename="pelmora-account.json"',
        });
      }
      case "POST /data": {
        const typed = typeof b.confirm === "string" ? b.confirm.trim().toLowerCase() : "";
        if (typed !== data.account.email.toLowerCase()) fail(400, "confirm_email", "Address does not match");
        data.account.deleted = true;
        for (const s of activeSessions()) endSession(s.id);
        return send(res, 204);
      }
      case "GET /connections":
        return send(res, 200, connectionsInfo(session));
      case "DELETE /connections": {
        if (b.legacy === true) {
          data.legacy = 0;
          return send(res, 204);
        }
        if (typeof b.id !== "string") fail(400, "invalid_request", "id or legacy required");
        if (sessions.get(b.id)?.active) endSession(b.id);
        else if (data.connections.some((c) => c.id === b.id)) data.connections = data.connections.filter((c) => c.id !== b.id);
        else fail(404, "not_found", "Unknown connection");
        return send(res, 204);
      }
      default:
        return fail(404, "not_found", "No such endpoint");
    }
  }

  // ------------------------------------------------------------ control API

  // GET /__test/large?bytes=N: a body written as fast as the client takes it.
  function serveLarge(req, res) {
    let left = Number(new URL(req.url, "https://127.0.0.1").searchParams.get("bytes")) || 0;
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": left });
    const block = Buffer.alloc(64 * 1024, 0x61);
    const more = () => {
      while (left > 0 && !res.destroyed) {
        const piece = block.subarray(0, Math.min(block.length, left));
        left -= piece.length;
        if (!res.write(piece)) return res.once("drain", more);
      }
      if (!res.destroyed) res.end();
    };
    more();
  }

  async function control(req, res, sub) {
    const body = req.method === "POST" ? await readJson(req) : undefined;
    const b = isRecord(body) ? body : {};
    switch (req.method + " " + sub) {
      case "POST /reset":
        reset();
        return send(res, 204);
      case "POST /refuse-next-authorization":
        controls.refuseNext = true;
        return send(res, 204);
      case "POST /expire-access-tokens":
        for (const a of accessTokens.values()) a.exp = now() - 1;
        return send(res, 204);
      case "POST /revoke-all-sessions":
        for (const s of activeSessions()) endSession(s.id);
        return send(res, 204);
      case "POST /token-lifetime":
        if (b.seconds !== null && !(Number.isInteger(b.seconds) && b.seconds >= 0)) fail(400, "invalid_request", "seconds: integer or null");
        controls.tokenLifetime = b.seconds;
        return send(res, 204);
      case "POST /fail-next":
        // {method?, path, status, body?}: the next matching request gets this answer.
        if (typeof b.path !== "string" || !Number.isInteger(b.status)) fail(400, "invalid_request", "path and status required");
        controls.faults.push({ kind: "status", method: b.method, path: b.path, status: b.status, body: b.body, left: 1 });
        return send(res, 204);
      case "POST /fault":
        controls.faults.push(faultOf(b));
        return send(res, 204);
      case "POST /clear-faults":
        controls.faults = [];
        releaseHeld();
        return send(res, 204);
      case "POST /seed-codes": {
        // {site, count}: the site's codes become `count` generated ones with a year of scans.
        const site = data.sites.find((s) => s.id === b.site);
        if (!site || !Number.isInteger(b.count) || b.count < 0 || b.count > 20000) fail(400, "invalid_request", "site and count (0 to 20000) required");
        for (const key of Object.keys(data.scans)) if (key.startsWith(site.id + "/")) delete data.scans[key];
        const seeded = manyCodes(site, b.count, now(), imageBase);
        data.codes[site.id] = seeded.codes;
        Object.assign(data.scans, seeded.scans);
        return send(res, 204);
      }
      case "POST /update":
        // {status, body}: how the update endpoint answers; {} goes back to 204.
        controls.update = Number.isInteger(b.status) ? { status: b.status, body: b.body } : null;
        return send(res, 204);
      case "GET /large":
        return serveLarge(req, res);
      case "GET /state":
        return send(res, 200, {
          counters,
          activeSessions: activeSessions().length,
          accountLang: data.account.lang,
          accountDeleted: Boolean(data.account.deleted),
          faultsLeft: controls.faults.reduce((n, f) => n + f.left, 0),
          stalled: stalled.size,
          slowed: slowed.size,
          ...(transport ? { transport: transport.state() } : {}),
        });
      default:
        return fail(404, "not_found", "No such control");
    }
  }

  // ------------------------------------------------------------ routing

  // {kind, path?, method?, status?, body?, ms?, count?, skip?}: after `skip`
  // (default 0) matching requests that pass untouched, the next `count`
  // (default 1) requests to `path` (to any path outside the controls when
  // absent), of `method` when given, go wrong:
  //   status   answered with `status` (default 500) and `body`
  //   stall    read, then never answered: the client hears silence
  //   slow     the real answer, given `ms` milliseconds after the request came
  //   cut      the real answer, its body stopped half-way and the connection closed
  //   refuse   the connection closed before the request is read, with no answer
  // Over HTTP/2 a fault ends only its own request's stream where HTTP/1.1 closes
  // the connection (cut: the stream ends short of the length announced; refuse
  // and a stall's end: the stream is reset), so the other requests on that
  // connection go on, as they do on other connections over HTTP/1.1.
  // The controls themselves never fail, so a test can always reach them.
  function faultOf(b) {
    const kinds = ["status", "stall", "slow", "cut", "refuse"];
    if (!kinds.includes(b.kind)) fail(400, "invalid_request", "kind: " + kinds.join(", "));
    if (b.path !== undefined && (typeof b.path !== "string" || !b.path.startsWith("/"))) fail(400, "invalid_request", "path: an absolute path");
    if (b.method !== undefined && typeof b.method !== "string") fail(400, "invalid_request", "method: a text");
    const count = b.count ?? 1;
    if (!Number.isInteger(count) || count < 1) fail(400, "invalid_request", "count: a positive integer");
    const skip = b.skip ?? 0;
    if (!Number.isInteger(skip) || skip < 0) fail(400, "invalid_request", "skip: a whole number");
    const status = b.status ?? 500;
    if (!Number.isInteger(status) || status < 100 || status > 599) fail(400, "invalid_request", "status: an HTTP status");
    const ms = b.kind === "slow" ? b.ms : 0;
    if (!(Number.isInteger(ms) && ms >= 0 && ms <= 600_000)) fail(400, "invalid_request", "ms: 0 to 600000, for a slow answer");
    return { kind: b.kind, path: b.path ?? null, method: b.method, status, body: b.body, ms, skip, left: count };
  }

  function takeFault(matches) {
    const i = controls.faults.findIndex(matches);
    if (i < 0) return null;
    const fault = controls.faults[i];
    if (fault.skip > 0) {
      fault.skip--;
      return null;
    }
    if (--fault.left === 0) controls.faults.splice(i, 1);
    return fault;
  }

  const takeRequestFault = (req, path) =>
    takeFault((f) => (f.path === null || f.path === path) && (!f.method || f.method === req.method));

  async function injectFault(fault, req, res, answer) {
    if (fault.kind === "refuse") return dropRequest(res, http2.constants.NGHTTP2_INTERNAL_ERROR);
    if (fault.kind === "cut") {
      // Whatever the route sends ends half-way; the length announced stays whole.
      const end = res.end.bind(res);
      res.end = (chunk) => {
        const whole = chunk === undefined ? Buffer.alloc(0) : Buffer.from(chunk);
        const half = whole.subarray(0, Math.floor(whole.length / 2));
        if (res.stream) end(half); // a stream that ends short: the client's HTTP/2 layer sees it
        else res.write(half, () => res.socket?.end());
        return res;
      };
      return answer();
    }
    if (fault.kind === "slow") {
      // Answered on the route's own terms once the time has come (or on a reset).
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          slowed.delete(timer);
          resolve();
        }, fault.ms);
        slowed.set(timer, resolve);
      });
      return answer();
    }
    await readBody(req);
    if (fault.kind === "stall") {
      stalled.add(res);
      res.on("close", () => stalled.delete(res));
      return;
    }
    return send(res, fault.status, fault.body);
  }

  const pages = {
    "/connected": ["Connected", "You can close this tab and go back to Pelmora."],
    "/fr/connecte": ["Connecté", "Vous pouvez fermer cet onglet et revenir à Pelmora."],
    "/signup": ["Create your account", "Sign-up page of the stand-in service."],
    "/fr/inscription": ["Créer un compte", "Page d'inscription du service de test."],
    "/auth": ["Connect a site", "Site connection page of the stand-in service."],
    "/download": ["Pelmora Mac & Windows", "Download page of the stand-in service."],
    "/fr/telecharger": ["Pelmora Mac & Windows", "Page de téléchargement du service de test."],
  };

  async function serveImage(res, siteId, slug) {
    let svg = images.get(siteId + "/" + slug);
    const code = (data.codes[siteId] || []).find((c) => c.slug === slug);
    if (!svg && code) svg = await QRCode.toString(code.qrTarget || code.slug, { type: "svg", margin: 2 });
    if (!svg) return send(res, 404, { error: "not_found", message: "Not found" });
    res.writeHead(200, { "Content-Type": "image/svg+xml", "Cache-Control": "no-cache" });
    return res.end(svg);
  }

  async function handle(req, res) {
    transport?.request(req, res);
    const url = new URL(req.url, "https://127.0.0.1");
    const path = url.pathname;
    try {
      if (path.startsWith("/__test/")) return await control(req, res, path.slice("/__test".length));
      const fault = takeRequestFault(req, path);
      if (fault) return await injectFault(fault, req, res, () => route(req, res, url, path));
      return await route(req, res, url, path);
    } catch (error) {
      return answerError(req, res, path, error);
    }
  }

  async function route(req, res, url, path) {
    try {
      if (path === "/oauth/authorize" && req.method === "GET") return authorize(url, res);
      if ((path === "/oauth/token" || path === "/oauth/revoke") && req.method === "POST") {
        const type = (req.headers["content-type"] || "").split(";")[0].trim();
        const text = await readBody(req);
        if (type !== "application/x-www-form-urlencoded") fail(400, "invalid_request", "Form body required");
        const form = new URLSearchParams(text);
        if (path === "/oauth/token") return send(res, 200, tokenEndpoint(form), { Pragma: "no-cache" });
        revokeEndpoint(form);
        return send(res, 200);
      }
      if (path === "/api/account" || path.startsWith("/api/account/")) {
        return await account(req, res, url, path.slice("/api/account".length));
      }
      const update = /^\/api\/desktop\/update\/([^/]+)\/([^/]+)\/([^/]+)$/.exec(path);
      if (update && req.method === "GET") {
        counters.updateChecks++;
        if (!controls.update) return send(res, 204);
        return send(res, controls.update.status, controls.update.body);
      }
      if (req.method === "GET" && path.startsWith("/downloads/") && updatesDir) {
        const name = basename(path);
        const file = join(updatesDir, name);
        if (name === path.slice("/downloads/".length) && !name.startsWith(".") && existsSync(file)) {
          const bytes = readFileSync(file);
          res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
          return res.end(bytes);
        }
        return send(res, 404, { error: "not_found", message: "Not found" });
      }
      const image = /^\/cdn\/([^/]+)\/([^/]+)\.svg$/.exec(path);
      if (image && req.method === "GET") return await serveImage(res, image[1], image[2]);
      if (req.method === "GET" && pages[path]) return page(res, ...pages[path]);
      return send(res, 404, { error: "not_found", message: "Not found" });
    } catch (error) {
      return answerError(req, res, path, error);
    }
  }

  function answerError(req, res, path, error) {
    if (error instanceof HttpError) {
      const oauth = path.startsWith("/oauth/");
      const body = oauth
        ? { error: error.code, error_description: error.message }
        : { error: error.code, message: error.message, ...error.extra };
      return send(res, error.status, body);
    }
    process.stderr.write(`stand-in: internal error on ${req.method} ${path}: ${error && error.stack}\n`);
    return send(res, 500, { error: "default", message: "Internal error" });
  }

  return { handle, reset, releaseHeld };
}

/** Ends one request with no (further) answer: its connection over HTTP/1.1, its stream over HTTP/2. */
function dropRequest(res, code) {
  if (res.stream) res.stream.close(code);
  else res.socket?.destroy();
}

// ---------------------------------------------------------------- connections

const CONNECTION = Symbol("stand-in connection");

// Over HTTP/2 the request's socket stands for its stream, and the session's
// for the connection's (gone once the session is).
function connectionOf(req) {
  try {
    return (req.stream ? req.stream.session?.socket : req.socket)?.[CONNECTION] ?? null;
  } catch {
    return null;
  }
}

/**
 * Counts what the server carries: the connections accepted (TLS sessions, each
 * with the protocol it agreed, the user agent of its first request and the
 * requests it carried) and the responses open right now. `reset` starts a new
 * count; a connection opened before it is listed again once it carries a request.
 */
function countTransport(server) {
  const open = new Set();
  let listed = [];
  let responses = 0;
  const list = (record) => {
    if (!listed.includes(record)) listed.push(record);
  };
  server.on("secureConnection", (socket) => {
    const record = { protocol: socket.alpnProtocol === "h2" ? "h2" : "http/1.1", agent: null, requests: 0, open: true, earlier: false };
    socket[CONNECTION] = record;
    open.add(record);
    list(record);
    socket.on("close", () => {
      record.open = false;
      open.delete(record);
    });
  });
  return {
    request(req, res) {
      const record = connectionOf(req);
      if (record) {
        record.requests += 1;
        record.agent ??= req.headers["user-agent"] ?? "";
        list(record);
      }
      responses += 1;
      res.once("close", () => (responses -= 1));
    },
    reset() {
      listed = [];
      for (const record of open) Object.assign(record, { requests: 0, earlier: true });
    },
    /**
     * {accepted: {h2, "http/1.1"}, connections: [{protocol, agent, requests, open, earlier}],
     * open: {connections, responses}}: accepted counts the connections made since the reset,
     * connections lists those and the earlier ones that carried a request since.
     */
    state() {
      const accepted = { h2: 0, "http/1.1": 0 };
      for (const c of listed) if (!c.earlier) accepted[c.protocol] += 1;
      return { accepted, connections: listed.map((c) => ({ ...c })), open: { connections: open.size, responses } };
    },
  };
}

/**
 * Starts the stand-in; resolves with {server, port, certPath, transport, close}.
 * `origin` is the address clients use, when they come through a relay on another
 * port. `idleMs`: a connection that carries nothing for that long is closed
 * (HTTP/1.1 between requests, HTTP/2 with a GOAWAY), as Node closes an idle
 * keep-alive connection by default. `transport.state()` is the connections'
 * count that GET /__test/state shows.
 */
export async function startStandin({ port = 47615, dir = "/tmp/pelmora-standin", verbose = false, origin = null, idleMs = 5000 } = {}) {
  const tls = makeCertificate(dir);
  const server = http2.createSecureServer({ key: tls.key, cert: tls.cert, allowHTTP1: true });
  const transport = countTransport(server);
  const standin = createStandin({ updatesDir: join(dir, "updates"), origin: origin ?? `https://127.0.0.1:${port}`, transport });
  const sockets = new Set();
  server.keepAliveTimeout = idleMs;
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  // As node:https servers have it: a test that stops the service ends its connections with it.
  server.closeAllConnections = () => {
    for (const socket of sockets) socket.destroy();
  };
  server.on("session", (session) => session.setTimeout(idleMs, () => session.close()));
  server.on("request", (req, res) => {
    if (verbose) res.on("finish", () => process.stderr.write(`stand-in: ${req.method} ${req.url.split("?")[0]} ${res.statusCode}\n`));
    standin.handle(req, res);
  });
  try {
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, "127.0.0.1", resolve);
    });
  } catch (error) {
    tls.discard();
    throw error;
  }
  tls.install();
  return {
    server,
    port: server.address().port,
    certPath: join(dir, "cert.pem"),
    transport,
    close: () => new Promise((resolve) => {
      standin.releaseHeld();
      server.close(() => resolve());
      server.closeAllConnections();
    }),
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href) {
  const port = Number(process.env.PELMORA_STANDIN_PORT || 47615);
  const dir = process.env.PELMORA_STANDIN_DIR || "/tmp/pelmora-standin";
  const running = await startStandin({ port, dir, verbose: process.env.PELMORA_STANDIN_VERBOSE === "1" });
  const stop = () => running.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  process.stdout.write("ready\n");
}
