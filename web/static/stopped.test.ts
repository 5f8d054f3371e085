import { readFileSync } from "node:fs";
import { join } from "node:path";

const dir = join(import.meta.dirname);
const page = readFileSync(join(dir, "stopped.html"), "utf8");
const script = readFileSync(join(dir, "stopped.js"), "utf8");

type Win = { happyDOM: { setURL(url: string): void } };

function load(opts: { lang?: string | null; theme?: string | null; systemDark?: boolean; language?: string; query?: string }) {
  (window as unknown as Win).happyDOM.setURL("https://app.test/stopped.html" + (opts.query ?? ""));
  // without what it loads (the style sheet, the logo, the script run here)
  document.documentElement.innerHTML = page
    .replace(/^<!doctype html>\s*<html[^>]*>/i, "")
    .replace(/<\/html>\s*$/, "")
    .replace(/<(link|img)\b[^>]*>|<script\b[^>]*><\/script>/g, "");
  document.documentElement.lang = "fr";
  document.documentElement.removeAttribute("data-theme");
  localStorage.clear();
  if (opts.lang != null) localStorage.setItem("pel-lang", opts.lang);
  if (opts.theme != null) localStorage.setItem("pel-theme", opts.theme);
  vi.spyOn(navigator, "language", "get").mockReturnValue(opts.language ?? "en-US");
  vi.spyOn(window, "matchMedia").mockImplementation(
    (q: string) => ({ matches: q.includes("dark") && !!opts.systemDark, media: q, addEventListener() {} }) as unknown as MediaQueryList,
  );
  const replace = vi.spyOn(window.location, "replace").mockImplementation(() => undefined);
  new Function(script)();
  return { replace };
}

const text = (sel: string) => document.querySelector(sel)!.textContent;

afterEach(() => {
  vi.restoreAllMocks();
});

describe("stopped page", () => {
  it.each([
    { lang: "fr", language: "en-US", want: "fr" },
    { lang: "en", language: "fr-FR", want: "en" },
    { lang: "auto", language: "fr-CA", want: "fr" },
    { lang: null, language: "de-DE", want: "en" },
  ])("speaks $want for the stored $lang and the system's $language", ({ lang, language, want }) => {
    load({ lang, language });
    expect(document.documentElement.lang).toBe(want);
    expect([text(".title"), text(".again")]).toEqual(
      want === "fr" ? ["Pelmora s'est arrêté de façon inattendue.", "Recharger"] : ["Pelmora stopped unexpectedly.", "Load again"],
    );
  });

  it.each([
    { theme: "dark", systemDark: false, want: "dark" },
    { theme: "light", systemDark: true, want: "light" },
    { theme: "auto", systemDark: true, want: "dark" },
    { theme: null, systemDark: false, want: "light" },
  ])("looks $want for the stored theme $theme (system dark: $systemDark)", ({ theme, systemDark, want }) => {
    load({ theme, systemDark });
    expect(document.documentElement.getAttribute("data-theme")).toBe(want);
  });

  it.each([
    { query: "?page=%2Findex.html%23qrcodes", want: "/index.html#qrcodes" },
    { query: "?page=%2F", want: "/" },
    { query: "", want: "/" },
    { query: "?page=https%3A%2F%2Fexample.com%2F", want: "/" },
    { query: "?page=%2F%2Fexample.com%2F", want: "/" },
    { query: "?page=%2F%5Cexample.com", want: "/" },
    { query: "?page=javascript%3Aalert(1)", want: "/" },
    // what the browser drops or turns round before it reads the host
    { query: "?page=%2F%09%2Fexample.com%2F", want: "/" },
    { query: "?page=%2F%0A%2Fexample.com", want: "/" },
    { query: "?page=%5C%5Cexample.com", want: "/" },
    { query: "?page=%2F%09%2Fapp.test%2Findex.html", want: "/index.html" },
    { query: "?page=http%3A%2F%2Fapp.test%2Findex.html", want: "/" },
  ])("loads again $want for $query, never another origin", ({ query, want }) => {
    const { replace } = load({ query });
    expect(replace).not.toHaveBeenCalled();
    (document.querySelector(".again") as HTMLButtonElement).click();
    expect(replace).toHaveBeenCalledWith(want);
  });

  it("holds its script in a file and its texts in both languages only there", () => {
    expect(page.match(/<script\b[^>]*>/g)).toEqual(['<script src="/stopped.js">']);
    expect(page).not.toMatch(/<style\b/);
    expect(page).toMatch(/<button class="again" type="button" autofocus>/);
  });
});
