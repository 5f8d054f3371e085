import { beforeEach, describe, expect, it } from "vitest";
import { ApiError } from "./client";
import { installPlatformAdapter } from "../platformAdapter";
import * as api from "./endpoints";
import type { QrFields, StyleLibrary } from "./records";

interface Sent {
  method: string;
  path: string;
  body: unknown;
}
let sent: Sent[];
let saved: string[];
// what every call is answered with
let answer: string;

beforeEach(() => {
  sent = [];
  saved = [];
  answer = JSON.stringify({ item: { id: "c1" }, items: [] });
  installPlatformAdapter({
    base: "https://svc.test",
    token: async () => "t",
    fetch: async (input, init = {}) => {
      sent.push({
        method: init.method ?? "GET",
        path: String(input).slice("https://svc.test/api/account".length),
        body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      });
      return new Response(answer, { status: 200 });
    },
    saveFile: async (_blob, name) => {
      saved.push(name);
    },
  });
});

const fields: QrFields = { qrSvg: "<svg/>", qrTarget: "https://go.example/qr/a", qrStyle: "0a1b2c3d", qrTemplate: "classic" };
const library = { templates: [], defaultTemplateId: "classic", customStyles: {}, logos: {} } as StyleLibrary;
const site = "site a&b/é";
const encSite = "site%20a%26b%2F%C3%A9";

it.each<[string, () => Promise<unknown>, string, string, unknown]>([
  ["account", () => api.fetchAccount(), "GET", "", undefined],
  ["account in a language", () => api.fetchAccountInLang("fr"), "GET", "?lang=fr", undefined],
  ["site detail", () => api.fetchSiteDetail(site), "GET", "/site?site=" + encSite, undefined],
  ["domain", () => api.setSiteDomain(site, "qr.example.com"), "PUT", "/site", { site, domain: "qr.example.com" }],
  ["scan counting", () => api.setSiteCountScans("s1", false), "PUT", "/site", { site: "s1", countScans: false }],
  ["overview stats", () => api.fetchOverviewStats(), "GET", "/stats", undefined],
  ["site stats", () => api.fetchSiteStats(site, 30), "GET", "/stats?site=site+a%26b%2F%C3%A9&days=30", undefined],
  ["site stats of one code", () => api.fetchSiteStats("s1", 7, "menu été"), "GET", "/stats?site=s1&days=7&slug=menu+%C3%A9t%C3%A9", undefined],
  ["codes", () => api.fetchQrCodes(site), "GET", "/qrcodes?site=" + encSite, undefined],
  ["code switch", () => api.setQrCodeActive("s1", "c1", false), "PATCH", "/qrcodes", { site: "s1", id: "c1", active: false }],
  [
    "code change",
    () => api.updateQrCode("s1", "c1", { name: "New", ...fields }),
    "PATCH",
    "/qrcodes",
    { site: "s1", id: "c1", name: "New", ...fields },
  ],
  ["code action", () => api.runQrCodeAction("s1", "c1", "archive"), "POST", "/qrcodes", { site: "s1", id: "c1", action: "archive" }],
  [
    "code creation",
    () => api.createQrCode("s1", { name: "N", slug: "n", destinationUrl: "https://x.example", category: "" }, fields),
    "POST",
    "/qrcodes",
    { site: "s1", name: "N", slug: "n", destinationUrl: "https://x.example", category: "", ...fields, publish: true },
  ],
  ["code deletion", () => api.deleteQrCode(site, "id/1"), "DELETE", "/qrcodes?site=" + encSite + "&id=id%2F1", undefined],
  ["library", () => api.saveStyleLibrary("s1", library), "PUT", "/library", { site: "s1", library }],
  ["disconnect", () => api.disconnectSite("s1"), "POST", "/sites", { siteId: "s1", action: "disconnect" }],
  ["members", () => api.fetchMembers(site), "GET", "/members?site=" + encSite, undefined],
  ["invite", () => api.inviteMember("s1", "en", "a@b.c", "editor"), "POST", "/members", { site: "s1", lang: "en", email: "a@b.c", role: "editor" }],
  ["role", () => api.changeMemberRole("s1", "fr", "a@b.c", "admin"), "PATCH", "/members", { site: "s1", lang: "fr", email: "a@b.c", role: "admin" }],
  ["remove", () => api.removeMember("s1", "fr", "a@b.c"), "DELETE", "/members", { site: "s1", lang: "fr", email: "a@b.c" }],
  ["sign out", () => api.endAccountSession(), "POST", "/session", undefined],
  ["sign out everywhere", () => api.endAllAccountSessions(), "POST", "/session", { all: true }],
  ["account deletion", () => api.deleteAccount("Me@Example.com"), "POST", "/data", { confirm: "Me@Example.com" }],
  ["connections", () => api.fetchConnections(), "GET", "/connections", undefined],
  ["connection removal", () => api.deleteConnection("k1"), "DELETE", "/connections", { id: "k1" }],
  ["legacy removal", () => api.deleteLegacyConnections(), "DELETE", "/connections", { legacy: true }],
])("%s sends %s %s", async (_label, call, method, path, body) => {
  await call();
  expect(sent).toEqual([{ method, path, body }]);
});

it.each<[string, () => Promise<void>, string, string]>([
  ["scans CSV", () => api.downloadStatsCsv(site, 90), "/stats?site=" + encSite + "&days=90&format=csv", "pelmora-scans-90d.csv"],
  ["details CSV", () => api.downloadStatsCsv("s1", 365, true), "/stats?site=s1&days=365&format=csv&kind=details", "pelmora-details-365d.csv"],
  ["account data", () => api.downloadAccountData(), "/data", "pelmora-account.json"],
])("%s is downloaded and saved under its name", async (_label, call, path, name) => {
  await call();
  expect(sent).toEqual([{ method: "GET", path, body: undefined }]);
  expect(saved).toEqual([name]);
});

describe("a success answer the call cannot use is a failure with the default text", () => {
  const creation = () => api.createQrCode("s1", { name: "N", slug: "n", destinationUrl: "https://x.example", category: "" }, fields);
  it.each<[string, () => Promise<unknown>, string]>([
    ["a switch answered without its code", () => api.setQrCodeActive("s1", "c1", false), "{}"],
    ["a switch answered with a code without id", () => api.setQrCodeActive("s1", "c1", false), '{"item":{"name":"x"}}'],
    ["a change answered with an empty body", () => api.updateQrCode("s1", "c1", { name: "x" }), ""],
    ["a creation answered with a null code", creation, '{"item":null}'],
    ["codes that are not a list", () => api.fetchQrCodes("s1"), '{"items":"x"}'],
    ["codes holding something that is no code", () => api.fetchQrCodes("s1"), '{"items":[{"id":"a"},null]}'],
  ])("%s", async (_label, call, body) => {
    answer = body;
    const failure = await call().then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 200, code: "default" });
  });

  it("codes answered without a list are none", async () => {
    answer = "{}";
    await expect(api.fetchQrCodes("s1")).resolves.toEqual({});
  });
});
