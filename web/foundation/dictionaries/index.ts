// Interface texts in the two languages of the program. Read through the text
// provider; the sign-in gate and the update banner use their own tables.

import { en } from "./en";
import { fr } from "./fr";
import type { Dictionary, Lang } from "./types";

export type {
  BrowserKey,
  Dictionary,
  ErrorCode,
  Lang,
  NavKey,
  OsKey,
  ReadabilityKey,
  RoleKey,
  ShapeKey,
  ThemeKey,
  WeekdayList,
} from "./types";
export { nbsp, plural } from "./types";
export { signInTexts, type SignInTexts } from "./signInTexts";
export { updateTexts, type UpdateTexts } from "./updateTexts";

function deepFreeze<T extends object>(value: T): T {
  for (const child of Object.values(value)) {
    if (child !== null && typeof child === "object") deepFreeze(child);
  }
  return Object.freeze(value);
}

/** Entries never change at run time; freezing makes a stray write fail loudly. */
export const dictionaries: Readonly<Record<Lang, Dictionary>> = deepFreeze({ fr, en });

/**
 * The text of a group for a key that comes from data (an error code, a system
 * or browser name), or undefined when the group has no such entry. Only the
 * group's own entries count: a key such as "constructor" or "__proto__" must
 * not reach the object's prototype.
 */
export function groupEntry(group: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(group, key) ? group[key] : undefined;
}
