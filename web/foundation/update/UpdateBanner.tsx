// Offers a newer version of the program: asks the host's updater shortly
// after mount and then every six hours, and installs on "Update".

import { useEffect, useRef, useState } from "preact/hooks";
import { updateTexts } from "../dictionaries/updateTexts";
import { resolveLang } from "../preferences";
import { desktopUpdater, downloadPercent, type DownloadEvent, type UpdateInfo } from "./updater";
import "./update.css";

// Picked once when the interface loads, like the sign-in gate's texts.
const texts = updateTexts[resolveLang()];

export const firstCheckDelayMs = 4_000;
export const checkIntervalMs = 21_600_000;

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [hidden, setHidden] = useState<string | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const mounted = useRef(true);
  const running = useRef(false);

  useEffect(() => {
    mounted.current = true;
    const check = () => {
      desktopUpdater.check().then(
        (found) => {
          if (mounted.current && found) setUpdate(found);
        },
        () => undefined, // a failed check just shows nothing
      );
    };
    const first = setTimeout(check, firstCheckDelayMs);
    const every = setInterval(check, checkIntervalMs);
    return () => {
      mounted.current = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  if (!update || update.version === hidden) return null;

  const install = async () => {
    // The buttons stay until the first progress event; one run at a time.
    if (running.current) return;
    running.current = true;
    setFailed(false);
    let total = 0;
    let received = 0;
    const onEvent = (e: DownloadEvent) => {
      if (!mounted.current) return;
      if (e.event === "Started") {
        total = e.data.contentLength ?? 0;
      } else if (e.event === "Progress") {
        received += e.data.chunkLength;
        setProgress(texts.downloading(downloadPercent(received, total)));
      } else if (e.event === "Finished") {
        setProgress(texts.installing);
      }
    };
    try {
      await desktopUpdater.downloadAndInstall(update, onEvent);
      await desktopUpdater.restart();
    } catch {
      if (mounted.current) {
        setProgress(null);
        setFailed(true);
      }
    } finally {
      running.current = false;
    }
  };

  const line = failed ? texts.failed : (progress ?? texts.text);

  return (
    <div class="app-update" role="status">
      <span class="app-update-icon" aria-hidden="true">
        <svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor">
          <path d="M11 4h2v8.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3V4ZM5 18h14v2H5v-2Z" />
        </svg>
      </span>
      <div class="app-update-text">
        <strong>{texts.title(update.version)}</strong>
        <span>{line}</span>
      </div>
      {progress === null && (
        <div class="app-update-actions">
          <button type="button" class="app-update-later" onClick={() => setHidden(update.version)}>
            {texts.later}
          </button>
          <button type="button" class="app-update-go" onClick={() => void install()}>
            {texts.install}
          </button>
        </div>
      )}
    </div>
  );
}
