import { describe, expect, it } from "vitest";
import { ApiError } from "../../foundation/account/client";
import { clipboardSuggestion, effectiveSlug, errorFieldOf, nameFromUrl, typedSlug } from "./rules";

describe("nameFromUrl", () => {
  it.each([
    ["a file at the end of the path", "https://bistro.fr/docs/summer_menu-final.pdf", "Summer menu final"],
    ["no scheme, host and path", "  bistro.fr/carte-des-vins  ", "Carte des vins"],
    ["no path: the host's first label", "https://www.bistro-paris.fr", "Bistro paris"],
    ["no path, no www", "https://shop.example.com/", "Shop"],
    ["a trailing slash after the last segment", "https://bistro.fr/menu/", "Menu"],
    ["percent-encoded segment", "https://bistro.fr/%C3%A9t%C3%A9+2025", "Été 2025"],
    ["runs of separators become one space", "https://bistro.fr/a--_+b", "A b"],
    ["an extension in capitals", "https://bistro.fr/flyer.JPEG", "Flyer"],
    ["only the last extension goes", "https://bistro.fr/archive.tar.gz", "Archive.tar"],
    ["a query does not count as path", "https://bistro.fr/promo?x=1", "Promo"],
    ["a segment that is only separators", "https://bistro.fr/---", ""],
    ["a segment that is only an extension", "https://bistro.fr/.pdf", ""],
    ["a broken percent-encoding", "https://bistro.fr/100%zz", ""],
    ["an empty text", "   ", ""],
    ["not an address", "https://", ""],
  ])("%s", (_label, input, expected) => {
    expect(nameFromUrl(input)).toBe(expected);
  });

  it("does not cut a long name", () => {
    const segment = "a".repeat(150);
    expect(nameFromUrl("https://bistro.fr/" + segment)).toBe("A" + "a".repeat(149));
  });
});

describe("slug field", () => {
  it.each([
    ["A B", "a-b"],
    ["Été", "-t-"],
    ["menu_2025!", "menu-2025-"],
    ["a--b", "a--b"],
    ["😀x", "-x"],
  ])("typing %j keeps %j", (typed, kept) => {
    expect(typedSlug(typed)).toBe(kept);
  });

  it("follows the name until the slug is typed", () => {
    expect(effectiveSlug("Été 2x", "", false)).toBe("ete-2x");
    expect(effectiveSlug("Été 2x", "own", true)).toBe("own");
    expect(effectiveSlug("Été 2x", "", true)).toBe("");
  });
});

describe("clipboardSuggestion", () => {
  it.each<[string, string | null, string | null, string | null]>([
    ["an address", "https://shop.example.com/spring", "qr.bistro.fr", "https://shop.example.com/spring"],
    ["trimmed", "  HTTP://shop.example.com/a \n", "qr.bistro.fr", "HTTP://shop.example.com/a"],
    ["on the site's own domain", "https://qr.bistro.fr/codes/menu", "qr.bistro.fr", null],
    ["domain test is case-sensitive", "https://QR.BISTRO.FR/codes/menu", "qr.bistro.fr", "https://QR.BISTRO.FR/codes/menu"],
    ["no domain set: no domain test", "https://qr.bistro.fr/x", null, "https://qr.bistro.fr/x"],
    ["text with a space", "https://shop.example.com/a b", null, null],
    ["plain text", "hello world", null, null],
    ["only the scheme", "https://", null, null],
    ["another scheme", "ftp://shop.example.com/", null, null],
    ["a host without a dot", "https://localhost/x", null, null],
    ["nothing in the clipboard", null, null, null],
  ])("%s", (_label, text, domain, expected) => {
    expect(clipboardSuggestion(text, domain)).toBe(expected);
  });

  it("refuses 2,000 characters or more", () => {
    const base = "https://shop.example.com/";
    const just = base + "a".repeat(1999 - base.length);
    expect(clipboardSuggestion(just, null)).toBe(just);
    expect(clipboardSuggestion(just + "a", null)).toBeNull();
  });
});

describe("errorFieldOf", () => {
  it.each([
    ["slug_taken", "slug"],
    ["invalid_slug", "slug"],
    ["invalid_destination", "dest"],
    ["invalid_destination_url", "dest"],
    ["invalid_name", "name"],
    ["invalid_library", "form"],
    ["network_error", "form"],
  ])("%s shows under %s", (code, field) => {
    expect(errorFieldOf(new ApiError(400, code, "x"))).toBe(field);
  });

  it("anything that is not a service error is a form error", () => {
    expect(errorFieldOf(new Error("slug"))).toBe("form");
  });
});
