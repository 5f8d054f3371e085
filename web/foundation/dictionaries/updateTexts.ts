import type { Lang } from "./types";

// The update banner shows on the sign-in screens too, outside the text
// provider, so it carries its own small table.
export interface UpdateTexts {
  readonly title: (version: string) => string;
  readonly text: string;
  readonly install: string;
  readonly later: string;
  /** percent: a whole number from 0 to 100. */
  readonly downloading: (percent: number) => string;
  readonly installing: string;
  readonly failed: string;
}

export const updateTexts: Readonly<Record<Lang, UpdateTexts>> = {
  fr: {
    title: (version) => "Pelmora " + version + " est disponible",
    text: "Installez-la en un clic : l'app redémarre toute seule.",
    install: "Mettre à jour",
    later: "Plus tard",
    // French sets the percent sign after an ordinary space.
    downloading: (percent) => "Téléchargement… " + percent + " %",
    installing: "Installation…",
    failed: "La mise à jour n'a pas pu être installée. Réessayez plus tard.",
  },
  en: {
    title: (version) => "Pelmora " + version + " is available",
    text: "Install it in one click: the app restarts by itself.",
    install: "Update",
    later: "Later",
    downloading: (percent) => "Downloading… " + percent + "%",
    installing: "Installing…",
    failed: "The update could not be installed. Try again later.",
  },
};
