import { applyUtm, isWebUrl, normalizeUrl, publicAddress, slugify, slugPattern, splitUtm, utmDefaults } from "./addresses";
import { logoFileProblem, logoPlacement } from "./logo";

describe("slugify", () => {
  test.each([
    ["Café Crème 2024!", "cafe-creme-2024"],
    ["Straße", "stra-e"],
    ["Œuvre", "uvre"],
    ["  Été — Über  ", "ete-uber"],
    ["!!! ---", ""],
    ["--Already-a-slug--", "already-a-slug"],
    ["ÀÉÎÕÜ ñ", "aeiou-n"],
  ])("%j gives %j", (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });

  test("a cut on a separator drops it, and nothing begins or ends with a hyphen", () => {
    const name = "a".repeat(79) + " " + "b";
    expect(name.length).toBe(81);
    expect(slugify(name)).toBe("a".repeat(79));
    expect(slugify("x".repeat(200))).toHaveLength(80);
    for (const text of ["-a-", " a b ", "a".repeat(79) + "--b", "é-"]) {
      const slug = slugify(text);
      expect(slug.startsWith("-") || slug.endsWith("-"), text).toBe(false);
      expect(slug === "" || slugPattern.test(slug), text).toBe(true);
    }
  });

  test("slugPattern", () => {
    for (const ok of ["a", "a-b", "menu-2024", "0"]) expect(slugPattern.test(ok), ok).toBe(true);
    for (const bad of ["", "-a", "a-", "a--b", "A", "a_b", "é"]) expect(slugPattern.test(bad), bad).toBe(false);
  });
});

test("publicAddress joins the parts as they are", () => {
  expect(publicAddress("qr.example.com", "codes", "menu")).toBe("https://qr.example.com/codes/menu");
  expect(publicAddress("qr.example.com", "codes", "…")).toBe("https://qr.example.com/codes/…");
});

describe("destination", () => {
  test.each([
    ["example.com/menu", "https://example.com/menu"],
    ["//example.com", "https://example.com"],
    ["HTTP://Example.com", "HTTP://Example.com"],
    ["example.com:8080/x", "example.com:8080/x"],
    ["  https://a.example.org/  ", "https://a.example.org/"],
    [" \t\n ", ""],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
  ])("normalizeUrl(%j) is %j", (text, out) => {
    expect(normalizeUrl(text)).toBe(out);
  });

  test.each([
    ["https://example.com/menu", true],
    ["http://www.example.org", true],
    ["https://192.168.1.10/", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["https://localhost/x", false],
    ["https://[::1]/", false],
    ["https://intranet", false],
    ["ftp://example.com", false],
    ["example.com", false],
    ["example.com:8080/x", false],
    ["", false],
    ["javascript:alert(1)//a.b", false],
  ])("isWebUrl(%j) is %s", (text, ok) => {
    expect(isWebUrl(text)).toBe(ok);
  });
});

describe("tracking parameters", () => {
  test.each([
    ["defaults on a bare host", "https://Example.com", utmDefaults, "https://example.com/?utm_source=qr-code&utm_medium=print"],
    ["all empty removes and still serialises", "https://Example.com:443/a?utm_source=x&utm_medium=y&q=a b", { source: "", medium: " ", campaign: "" }, "https://example.com/a?q=a+b"],
    ["all empty on an address without query", "HTTPS://EXAMPLE.COM", { source: "", medium: "", campaign: "" }, "https://example.com/"],
    ["other parameters keep their places, present ones too, new ones follow", "https://a.example.com/p?x=1&utm_medium=old&y=2", { source: "qr", medium: "flyer", campaign: "spring sale" }, "https://a.example.com/p?x=1&utm_medium=flyer&y=2&utm_source=qr&utm_campaign=spring+sale"],
    ["later duplicates go, the first is replaced", "https://a.example.com/?utm_source=1&k=v&utm_source=2", { source: "new", medium: "", campaign: "" }, "https://a.example.com/?utm_source=new&k=v"],
    ["values are trimmed and encoded, a bare key gets =", "https://a.example.com/?flag#top", { source: "  café & co ", medium: "print", campaign: "" }, "https://a.example.com/?flag=&utm_source=caf%C3%A9+%26+co&utm_medium=print#top"],
    ["an address that does not parse comes back unchanged", "not a url", utmDefaults, "not a url"],
  ])("applyUtm: %s", (_name, address, values, out) => {
    expect(applyUtm(address, values)).toBe(out);
  });

  test.each([
    ["only tracking parameters leaves no ?", "https://example.com/menu?utm_source=qr-code&utm_medium=print", "https://example.com/menu", { source: "qr-code", medium: "print", campaign: "" }],
    ["others stay, the first values win", "https://example.com/?a=1&utm_campaign=c1&utm_source=s&utm_campaign=c2#f", "https://example.com/?a=1#f", { source: "s", medium: "", campaign: "c1" }],
    ["decoded values", "https://example.com/?utm_source=caf%C3%A9+co", "https://example.com/", { source: "café co", medium: "", campaign: "" }],
    ["a ? ending the fragment is the fragment's", "https://example.com/?utm_source=a#frag?", "https://example.com/#frag?", { source: "a", medium: "", campaign: "" }],
    ["an empty fragment stays", "https://example.com/p?utm_source=a#", "https://example.com/p#", { source: "a", medium: "", campaign: "" }],
  ])("splitUtm: %s", (_name, address, rest, utm) => {
    expect(splitUtm(address)).toEqual({ address: rest, utm });
  });

  test.each([
    ["no utm_source", "https://Example.com/?utm_medium=print&utm_campaign=x"],
    ["not an address", "::nope"],
    ["a look-alike name", "https://example.com/?UTM_SOURCE=x"],
  ])("splitUtm leaves the address untouched with %s", (_name, address) => {
    expect(splitUtm(address)).toEqual({ address, utm: null });
  });

  test("split then apply gives back an address with the same parameters", () => {
    const stored = "https://shop.example.com/item?id=7&utm_source=qr-code&utm_medium=print&utm_campaign=fall";
    const { address, utm } = splitUtm(stored);
    expect(applyUtm(address, utm!)).toBe(stored);
  });
});

describe("logo limits", () => {
  test.each([
    [{ type: "image/png", size: 2_097_152 }, null],
    [{ type: "image/png", size: 2_097_153 }, "logo_too_large"],
    [{ type: "image/gif", size: 10 }, "logo_format"],
    [{ type: "image/gif", size: 9_000_000 }, "logo_format"],
    [{ type: "image/svg+xml", size: 100 }, null],
    [{ type: "image/webp", size: 100 }, null],
    [{ type: "image/jpeg", size: 100 }, null],
    [{ type: "image/jpg", size: 100 }, "logo_format"],
    [{ type: "", size: 100 }, "logo_format"],
  ])("%j gives %s", (file, problem) => {
    expect(logoFileProblem(file)).toBe(problem);
  });

  test.each([
    [512, 128, { x: 0, y: 96, w: 256, h: 64 }],
    [100, 400, { x: 96, y: 0, w: 64, h: 256 }],
    [32, 32, { x: 0, y: 0, w: 256, h: 256 }],
    [0, 0, { x: 0, y: 0, w: 256, h: 256 }],
  ])("a %i x %i picture is drawn at %j", (w, h, at) => {
    expect(logoPlacement(w, h)).toEqual(at);
  });
});
