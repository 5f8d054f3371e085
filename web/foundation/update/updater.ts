// The host's updater, as the banner uses it: the check, the download and
// install with its progress events, and the process restart after it.

import { restartProcess, updaterCheck, updaterDownloadAndInstall } from "../bridge";

/** What the check answers when a newer version is offered. */
export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterHost {
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(update: UpdateInfo, onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export const desktopUpdater: UpdaterHost = {
  check: () => updaterCheck<UpdateInfo>(),
  downloadAndInstall: (update, onEvent) =>
    updaterDownloadAndInstall(update.rid, (payload) => onEvent(payload as DownloadEvent)),
  restart: restartProcess,
};

/** received / total as a whole percent, halves upwards, at most 100; 0 without a total. */
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0;
  // integer form of floor(received * 100 / total + 0.5), free of float rounding
  const percent = Math.floor((received * 200 + total) / (2 * total));
  return Math.min(100, percent);
}
