import { beforeEach, describe, expect, it } from "vitest";
import { type FetchInit, installPlatformAdapter } from "../platformAdapter";
import { bodyTable } from "../testing/bodyTable";
import { accountRequest, ApiError, catalogueText, downloadAccountFile, errorCatalogueKey } from "./client";

interface Sent {
  url: string;
  init: FetchInit;
  headers: Record<string, string>;
}

let sent: Sent[];
let answer: () => Response | Promise<Response>;
let token: string | null;
let saved: { blob: Blob; name: string }[];

beforeEach(() => {
  sent = [];
  saved = [];
  token = "tok-123";
  answer = () => new Response("{}", { status: 200 });
  installPlatformAdapter({
    base: "https://svc.test",
    token: async () => token,
    fetch: async (input, init = {}) => {
      sent.push({ url: String(input), init, headers: { ...(init.headers as Record<string, string>) } });
      return answer();
    },
    saveFile: async (blob, name) => {
      saved.push({ blob, name });
    },
  });
});

describe("accountRequest: the request", () => {
  it("adds the base, /api/account and the path unchanged, with the bearer token and no cookies", async () => {
    await accountRequest("/site?site=a%20b");
    expect(sent[0].url).toBe("https://svc.test/api/account/site?site=a%20b");
    expect(sent[0].init.method).toBe("GET");
    expect(sent[0].init.credentials).toBe("omit");
    expect(sent[0].headers).toEqual({ Authorization: "Bearer tok-123" });
    expect(sent[0].init.body).toBeUndefined();
    // a JSON call keeps the host's usual bound
    expect(sent[0].init.firstByteMs).toBeUndefined();
  });

  it("sends no Authorization header when there is no token, and still sends the request", async () => {
    token = null;
    await accountRequest("");
    expect(sent[0].url).toBe("https://svc.test/api/account");
    expect(sent[0].headers).toEqual({});
  });

  it.each([
    ["false", false, "false"],
    ["0", 0, "0"],
    ["null", null, "null"],
    ["an empty string", "", '""'],
    ["a record", { site: "s", all: true }, '{"site":"s","all":true}'],
  ])("a body of %s is sent as JSON with its Content-Type", async (_label, body, text) => {
    await accountRequest("/x", { method: "POST", body });
    expect(sent[0].init.body).toBe(text);
    expect(sent[0].headers["Content-Type"]).toBe("application/json");
  });

  it("a call without a body sends no Content-Type", async () => {
    await accountRequest("/session", { method: "POST" });
    expect(sent[0].init.method).toBe("POST");
    expect("Content-Type" in sent[0].headers).toBe(false);
    expect(sent[0].init.body).toBeUndefined();
  });
});

describe("accountRequest: the answer", () => {
  it.each([
    ["a JSON record", () => new Response('{"a":1}', { status: 200 }), { a: 1 }],
    ["204 without a body", () => new Response(null, { status: 204 }), {}],
    ["a body that is not JSON", () => new Response("<html>", { status: 200 }), {}],
    ["a JSON list", () => new Response("[1,2]", { status: 201 }), [1, 2]],
  ])("success with %s", async (_label, make, expected) => {
    answer = make;
    expect(await accountRequest("")).toEqual(expected);
  });

  it.each([
    [
      "a text error, a message and further fields",
      409,
      '{"error":"slug_taken","message":"taken","field":"slug","suggestion":"a-2"}',
      { code: "slug_taken", message: "taken", extra: { field: "slug", suggestion: "a-2" } },
    ],
    ["an error that is a number", 400, '{"error":42,"message":"kept"}', { code: "default", message: "kept", extra: {} }],
    ["a body that is not JSON", 502, "Bad gateway", { code: "default", message: "", extra: {} }],
    ["a JSON list", 400, '["x"]', { code: "default", message: "", extra: {} }],
    ["JSON null", 500, "null", { code: "default", message: "", extra: {} }],
    ["no body", 401, "", { code: "default", message: "", extra: {} }],
  ])("an error answer with %s", async (_label, status, body, expected) => {
    answer = () => new Response(body, { status });
    const err = await accountRequest("").catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect({ status: err.status, code: err.code, message: err.message, extra: err.extra }).toEqual({ status, ...expected });
  });

  it.each([
    ["the request fails", () => Promise.reject(new TypeError("refused"))],
    [
      "the body breaks off",
      () => {
        const r = new Response("{}", { status: 200 });
        Object.defineProperty(r, "text", { value: () => Promise.reject(new TypeError("reset")) });
        return r;
      },
    ],
  ])("no answer (%s) is a network error", async (_label, make) => {
    answer = make;
    const err = await accountRequest("").catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect([err.status, err.code, err.message]).toEqual([0, "network_error", "Network error"]);
  });

  it("a failing token getter is a network error and sends nothing", async () => {
    installPlatformAdapter({ token: () => Promise.reject(new Error("boom")) });
    const err = await accountRequest("").catch((e) => e);
    expect([err.status, err.code]).toEqual([0, "network_error"]);
    expect(sent).toHaveLength(0);
  });
});

describe("downloadAccountFile", () => {
  it("fetches with the token and saves the body under the given name", async () => {
    answer = () => new Response("a,b\n1,2\n", { status: 200, headers: { "Content-Type": "text/csv" } });
    await downloadAccountFile("/stats?site=s&days=7&format=csv", "pelmora-scans-7d.csv");
    expect(sent[0].url).toBe("https://svc.test/api/account/stats?site=s&days=7&format=csv");
    // a file the service makes may take it up to two minutes to begin
    expect(sent[0].init).toMatchObject({ method: "GET", credentials: "omit", firstByteMs: 120000 });
    expect(sent[0].headers).toEqual({ Authorization: "Bearer tok-123" });
    expect(saved).toHaveLength(1);
    expect(saved[0].name).toBe("pelmora-scans-7d.csv");
    expect(await saved[0].blob.text()).toBe("a,b\n1,2\n");
  });

  it("an error answer is download_failed, saves nothing and releases its body", async () => {
    const bodies = bodyTable();
    answer = () => bodies.answer(403, '{"error":"not_connected"}');
    const err = await downloadAccountFile("/data", "pelmora-account.json").catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect([err.status, err.code, err.message]).toEqual([403, "download_failed", "Download failed"]);
    expect(saved).toHaveLength(0);
    expect(bodies.open()).toBe(0);
  });

  it("a failure to send is passed on unchanged", async () => {
    const cause = new TypeError("refused");
    answer = () => Promise.reject(cause);
    await expect(downloadAccountFile("/data", "f.json")).rejects.toBe(cause);
  });
});

describe("error catalogue key", () => {
  const catalogue = { default: "Something went wrong.", slug_taken: "Taken.", network_error: "Offline." };
  it.each([
    ["a known code", new ApiError(409, "slug_taken", ""), "slug_taken"],
    ["the client's network code", new ApiError(0, "network_error", "Network error"), "network_error"],
    ["download_failed", new ApiError(500, "download_failed", "Download failed"), "default"],
    ["an unknown code", new ApiError(400, "weird", ""), "default"],
    ["a code named like an object property", new ApiError(400, "constructor", ""), "default"],
    ["an error that is not an ApiError", new Error("slug_taken"), "default"],
    ["a thrown text", "slug_taken", "default"],
  ])("%s gives %s", (_label, error, key) => {
    expect(errorCatalogueKey(error, catalogue)).toBe(key);
    expect(catalogueText(error, catalogue)).toBe(catalogue[key as keyof typeof catalogue]);
  });

  it("without a table checks against the catalogue's own codes", () => {
    expect(errorCatalogueKey(new ApiError(400, "collection_missing", ""))).toBe("collection_missing");
    expect(errorCatalogueKey(new ApiError(400, "download_failed", ""))).toBe("default");
  });
});
