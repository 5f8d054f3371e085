import type { Lang } from "./types";

// The sign-in gate runs before the dashboard's text provider exists, so it
// carries its own small table.
export interface SignInTexts {
  readonly title: string;
  readonly lead: string;
  readonly signIn: string;
  readonly waiting: string;
  readonly cancel: string;
  readonly create: string;
  readonly failed: string;
  readonly loading: string;
  readonly offline: string;
  readonly retry: string;
}

export const signInTexts: Readonly<Record<Lang, SignInTexts>> = {
  fr: {
    title: "Vos QR codes dynamiques, sur votre ordinateur",
    lead: "Connectez-vous à votre compte Pelmora pour gérer vos QR codes, leurs styles et leurs statistiques.",
    signIn: "Se connecter",
    waiting: "Terminez la connexion dans votre navigateur…",
    cancel: "Annuler",
    create: "Pas encore de compte ? Créer un compte gratuit",
    failed: "La connexion n'a pas abouti. Réessayez.",
    loading: "Chargement de votre espace…",
    offline: "Impossible de joindre Pelmora. Vérifiez votre connexion internet.",
    retry: "Réessayer",
  },
  en: {
    title: "Your dynamic QR codes, on your computer",
    lead: "Sign in to your Pelmora account to manage your QR codes, their styles and their statistics.",
    signIn: "Sign in",
    waiting: "Finish signing in in your browser…",
    cancel: "Cancel",
    create: "No account yet? Create a free account",
    failed: "Signing in did not complete. Try again.",
    loading: "Loading your account…",
    offline: "Pelmora cannot be reached. Check your internet connection.",
    retry: "Try again",
  },
};
