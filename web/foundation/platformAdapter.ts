// The one record through which the interface reaches the host's services.
// Screens use only the accessors below; UiBootstrap fills the record at start.

export type DragFiles = [svgPath: string, pngPath: string];

export interface DragOutService {
  prepare(slug: string, svg: string, png: Uint8Array): Promise<DragFiles>;
  start(files: DragFiles): void;
}

export type ThemeChoice = "auto" | "light" | "dark";
export type LangChoice = "auto" | "fr" | "en";

export interface SettingsService {
  theme(): ThemeChoice;
  lang(): LangChoice;
  setTheme(choice: ThemeChoice): void;
  setLang(choice: LangChoice): void;
}

/** A fetch's options; firstByteMs: how long the service may take to begin its answer once asked. */
export type FetchInit = RequestInit & { firstByteMs?: number };

export interface PlatformAdapter {
  base: string;
  token: (() => Promise<string | null>) | null;
  fetch: (input: string, init?: FetchInit) => Promise<Response>;
  restart: () => void;
  saveFile: ((blob: Blob, fileName: string) => Promise<void>) | null;
  dragOut: DragOutService | null;
  readClipboard: (() => Promise<string>) | null;
  settings: SettingsService | null;
}

export const platformAdapter: PlatformAdapter = {
  base: "",
  token: null,
  fetch: (input, init) => fetch(input, init),
  restart: () => location.reload(),
  saveFile: null,
  dragOut: null,
  readClipboard: null,
  settings: null,
};

export function installPlatformAdapter(fields: Partial<PlatformAdapter>): void {
  Object.assign(platformAdapter, fields);
}

export const serviceBase = (): string => platformAdapter.base;
export const hasTokenGetter = (): boolean => platformAdapter.token !== null;
export async function saveFileAs(blob: Blob, fileName: string): Promise<void> {
  if (platformAdapter.saveFile) await platformAdapter.saveFile(blob, fileName);
}
export const restartApp = (): void => platformAdapter.restart();
export const dragOutService = (): DragOutService | null => platformAdapter.dragOut;
export const settingsService = (): SettingsService | null => platformAdapter.settings;
export async function readClipboardText(): Promise<string | null> {
  if (!platformAdapter.readClipboard) return null;
  try {
    return await platformAdapter.readClipboard();
  } catch {
    return null;
  }
}
