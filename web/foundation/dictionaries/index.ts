// Interface texts in the two languages of the program.

export type Lang = "fr" | "en";

// Loose shape for now; replaced by the full typed interface.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Dictionary = Record<string, any>;

export const dictionaries: Record<Lang, Dictionary> = {
  fr: {},
  en: {},
};
