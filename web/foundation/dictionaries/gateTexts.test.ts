import { signInTexts, updateTexts, type Lang } from "./index";

const langs: Lang[] = ["fr", "en"];

function textsOf(record: object): string[] {
  return Object.values(record).map((v) => (typeof v === "function" ? (v as (a: never) => string)("7" as never) : v));
}

describe("sign-in and update tables", () => {
  it("both languages have the same keys in the same order", () => {
    expect(Object.keys(signInTexts.fr)).toEqual(Object.keys(signInTexts.en));
    expect(Object.keys(updateTexts.fr)).toEqual(Object.keys(updateTexts.en));
    for (const key of Object.keys(updateTexts.en) as (keyof typeof updateTexts.en)[]) {
      expect(typeof updateTexts.fr[key]).toBe(typeof updateTexts.en[key]);
    }
  });

  it.each(langs)("%s uses the ellipsis character and no no-break space", (lang) => {
    const texts = [...textsOf(signInTexts[lang]), ...textsOf(updateTexts[lang])];
    for (const text of texts) {
      expect(text).not.toContain("...");
      expect(text).not.toContain("\u00a0");
    }
    expect(signInTexts[lang].waiting.endsWith("…")).toBe(true);
    expect(updateTexts[lang].installing.endsWith("…")).toBe(true);
  });

  it.each([
    ["fr", 0, "Téléchargement… 0 %"],
    ["fr", 100, "Téléchargement… 100 %"],
    ["en", 0, "Downloading… 0%"],
    ["en", 42, "Downloading… 42%"],
  ] as const)("%s downloading(%d)", (lang, percent, expected) => {
    expect(updateTexts[lang].downloading(percent)).toBe(expected);
  });

  it("the title carries the version", () => {
    expect(updateTexts.fr.title("1.3.0")).toBe("Pelmora 1.3.0 est disponible");
    expect(updateTexts.en.title("1.3.0")).toBe("Pelmora 1.3.0 is available");
  });
});
