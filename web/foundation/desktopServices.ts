// The desktop values of the platform adapter's eight fields, built over the
// host's services and the OAuth session.

import { dragPrepare, hostFetch, readClipboard, saveDialog, startDrag, writeFile } from "./bridge";
import type { DragFiles, DragOutService, PlatformAdapter, SettingsService } from "./platformAdapter";
import { dictionaries } from "./dictionaries";
import { getLangChoice, getThemeChoice, resolveLang, setLangChoice, setThemeChoice } from "./preferences";
import { getAccessToken, revokeSession } from "./oauth/session";
import { serviceBaseUrl } from "./serviceBase";

export async function saveFileDesktop(blob: Blob, fileName: string): Promise<void> {
  // titled in the interface's language, not the system dialog's own English
  const path = await saveDialog(fileName, dictionaries[resolveLang()].saveFileTitle);
  if (path === null) return; // cancelled: same as a completed save for the caller
  await writeFile(path, new Uint8Array(await blob.arrayBuffer()));
}

export const desktopDragOut: DragOutService = {
  prepare: (slug: string, svg: string, png: Uint8Array): Promise<DragFiles> => dragPrepare(slug, svg, png),
  start(files: DragFiles): void {
    try {
      startDrag(files[0], files[1]).catch(() => undefined);
    } catch {
      // a drag that cannot start is simply not started
    }
  },
};

export const desktopSettings: SettingsService = {
  theme: getThemeChoice,
  lang: getLangChoice,
  setTheme: setThemeChoice,
  setLang: setLangChoice,
};

/** Signs out, then reloads the page whatever the sign-out's outcome. */
export function restartDesktop(reload: () => void = () => window.location.reload()): Promise<void> {
  return Promise.resolve()
    .then(() => revokeSession())
    .catch(() => undefined)
    .then(() => reload());
}

export function desktopServices(): PlatformAdapter {
  return {
    base: serviceBaseUrl,
    token: getAccessToken,
    fetch: hostFetch,
    restart: () => {
      void restartDesktop();
    },
    saveFile: saveFileDesktop,
    dragOut: desktopDragOut,
    readClipboard: readClipboard,
    settings: desktopSettings,
  };
}
