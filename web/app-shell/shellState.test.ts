import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../foundation/account/client";
import type { SiteDetail, SiteSummary } from "../foundation/account/records";
import { deferred, siteSummary } from "./testing";
import { createSiteDetailCache, keyLabels, nameSites, pickSite, shortcutFor } from "./shellState";

const site = (id: string, fields: Partial<SiteSummary> = {}): SiteSummary => siteSummary(id, { name: "Site " + id, ...fields });


describe("site selection after an account load", () => {
  const a = site("a", { connected: false });
  const b = site("b");
  const c = site("c");
  it.each([
    { name: "keeps the current site while listed", sites: [a, b, c], current: "c", stored: "b", expect: "c" },
    { name: "keeps the current site even when no longer connected", sites: [a, b, c], current: "a", stored: "b", expect: "a" },
    { name: "a current site that is gone gives way to the stored one", sites: [a, b, c], current: "x", stored: "c", expect: "c" },
    { name: "a stored site that is not connected is passed over", sites: [a, b, c], current: null, stored: "a", expect: "b" },
    { name: "a stored site that is gone is passed over", sites: [a, b, c], current: null, stored: "zz", expect: "b" },
    { name: "nothing stored: the first connected", sites: [a, c, b], current: null, stored: null, expect: "c" },
    { name: "no connected site: the first site", sites: [a, site("d", { connected: false })], current: null, stored: "d", expect: "a" },
    { name: "no sites: none", sites: [], current: "a", stored: "a", expect: null },
  ])("$name", ({ sites, current, stored, expect: want }) => {
    expect(pickSite(sites, current, stored)).toBe(want);
  });
});

describe("site names", () => {
  it("names the account's own hosted space after the product, keeps others, keeps the order", () => {
    const list = [
      site("w", { name: "Webflow site" }),
      site("h", { name: "hosted-123", hosted: true }),
      site("s", { name: "Friend's space", hosted: true, shared: true }),
    ];
    const named = nameSites(list, "My QR codes (Pelmora)");
    expect(named.map((s) => [s.id, s.name])).toEqual([
      ["w", "Webflow site"],
      ["h", "My QR codes (Pelmora)"],
      ["s", "Friend's space"],
    ]);
    // the answer itself is left as it was
    expect(list[1].name).toBe("hosted-123");
  });
});

const detail = (id: string, fields: Partial<SiteDetail> = {}): SiteDetail => ({
  id,
  role: "owner",
  domains: [],
  countScans: true,
  library: { templates: [], defaultTemplateId: "", customStyles: {}, logos: {} },
  ...fields,
});

describe("site-detail cache", () => {
  it("callers asking at once share one request, later callers get the same detail without one", async () => {
    const load = vi.fn((id: string) => Promise.resolve(detail(id)));
    const cache = createSiteDetailCache(load);
    const [one, two] = await Promise.all([cache.get("a"), cache.get("a")]);
    expect(load).toHaveBeenCalledTimes(1);
    expect(one).toBe(two);
    expect(await cache.get("a")).toBe(one);
    expect(load).toHaveBeenCalledTimes(1);
    await cache.get("b");
    expect(load.mock.calls.map((c) => c[0])).toEqual(["a", "b"]);
  });

  it("a failure reaches the caller and the next call asks again", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("down")).mockResolvedValue(detail("a"));
    const cache = createSiteDetailCache(load);
    await expect(cache.get("a")).rejects.toThrow("down");
    await expect(cache.get("a")).resolves.toEqual(detail("a"));
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("a forced call asks even when cached, and the newest answer stays", async () => {
    const load = vi
      .fn()
      .mockResolvedValueOnce(detail("a", { domain: "old.test" }))
      .mockResolvedValueOnce(detail("a", { domain: "new.test" }));
    const cache = createSiteDetailCache(load);
    await cache.get("a");
    expect((await cache.get("a", true)).domain).toBe("new.test");
    expect((await cache.get("a")).domain).toBe("new.test");
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("an older request failing after a forced one does not drop the newer entry", async () => {
    const first = deferred<SiteDetail>();
    const load = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(detail("a", { domain: "ok.test" }));
    const cache = createSiteDetailCache(load);
    const old = cache.get("a");
    await cache.get("a", true);
    first.reject(new Error("late failure"));
    await expect(old).rejects.toThrow();
    expect((await cache.get("a")).domain).toBe("ok.test");
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("a patch lays the fields over the cached detail; an id without an entry changes nothing", async () => {
    const load = vi.fn((id: string) => Promise.resolve(detail(id, { domain: null, domains: ["x.test"] })));
    const cache = createSiteDetailCache(load);
    await cache.get("a");
    expect(cache.patch("a", { domain: "x.test" })).toBe(true);
    expect(cache.patch("a", { countScans: false })).toBe(true);
    const merged = await cache.get("a");
    expect(merged).toMatchObject({ domain: "x.test", countScans: false, domains: ["x.test"], role: "owner" });
    expect(load).toHaveBeenCalledTimes(1);
    expect(cache.patch("b", { domain: "y.test" })).toBe(false);
    await cache.get("b");
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("a patch of a request that then fails does not keep the failure cached", async () => {
    const first = deferred<SiteDetail>();
    const load = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(detail("a"));
    const cache = createSiteDetailCache(load);
    const pending = cache.get("a");
    cache.patch("a", { domain: "x.test" });
    first.reject(new Error("down"));
    await expect(pending).rejects.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    await expect(cache.get("a")).resolves.toEqual(detail("a"));
    expect(load).toHaveBeenCalledTimes(2);
  });
});

describe("what the site-detail cache learns of expired access", () => {
  const expiredAnswer = () => new ApiError(409, "reconnect_required", "expired");
  const network = () => new ApiError(0, "network_error", "down");

  it.each([
    { name: "an expired answer marks the site", answers: [expiredAnswer], want: [["a"]] },
    { name: "a later detail clears the mark", answers: [expiredAnswer, () => detail("a")], force: true, want: [["a"], []] },
    { name: "a network failure after it keeps the mark", answers: [expiredAnswer, network], force: true, want: [["a"]] },
    { name: "a site that answers is never marked", answers: [() => detail("a")], want: [] },
    { name: "another refusal marks nothing", answers: [() => new ApiError(409, "not_connected", "gone")], want: [] },
  ])("$name", async ({ answers, force = false, want }) => {
    const heard: string[][] = [];
    const load = vi.fn();
    for (const a of answers) {
      const v = a();
      if (v instanceof Error) load.mockRejectedValueOnce(v);
      else load.mockResolvedValueOnce(v);
    }
    const cache = createSiteDetailCache(load, (ids) => heard.push([...ids]));
    for (let i = 0; i < answers.length; i++) await cache.get("a", force).catch(() => undefined);
    expect(heard).toEqual(want);
    expect(load).toHaveBeenCalledTimes(answers.length);
  });

  it("an older request answering expired after a newer detail changes nothing", async () => {
    const first = deferred<SiteDetail>();
    const load = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(detail("a"));
    const heard: string[][] = [];
    const cache = createSiteDetailCache(load, (ids) => heard.push([...ids]));
    const old = cache.get("a");
    await cache.get("a", true);
    first.reject(expiredAnswer());
    await expect(old).rejects.toThrow();
    expect(heard).toEqual([]);
  });
});

describe("keyboard shortcuts", () => {
  const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    { name: "Ctrl+N", e: key("n", { ctrlKey: true }), want: "new" },
    { name: "Cmd+N", e: key("n", { metaKey: true }), want: "new" },
    { name: "Ctrl+N with Caps Lock", e: key("N", { ctrlKey: true }), want: "new" },
    { name: "Ctrl+\\", e: key("\\", { ctrlKey: true }), want: "sidebar" },
    { name: "Cmd+\\", e: key("\\", { metaKey: true }), want: "sidebar" },
    { name: "Ctrl+Shift+N", e: key("N", { ctrlKey: true, shiftKey: true }), want: null },
    { name: "Ctrl+Alt+N", e: key("n", { ctrlKey: true, altKey: true }), want: null },
    { name: "Ctrl+Shift+\\", e: key("\\", { ctrlKey: true, shiftKey: true }), want: null },
    { name: "N alone", e: key("n"), want: null },
    { name: "Ctrl+M", e: key("m", { ctrlKey: true }), want: null },
  ])("$name", ({ e, want }) => {
    expect(shortcutFor(e)).toBe(want);
  });

  it("labels follow the system", () => {
    expect(keyLabels("MacIntel")).toEqual({ newCode: "⌘N", sidebar: "⌘\\" });
    expect(keyLabels("Linux x86_64")).toEqual({ newCode: "Ctrl+N", sidebar: "Ctrl+\\" });
    expect(keyLabels("Win32")).toEqual({ newCode: "Ctrl+N", sidebar: "Ctrl+\\" });
  });
});
