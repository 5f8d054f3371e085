export { UpdateBanner } from "./UpdateBanner";
export { desktopUpdater, downloadPercent, type DownloadEvent, type UpdateInfo, type UpdaterHost } from "./updater";
