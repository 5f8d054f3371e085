// Start-up wiring of the main page: preferences, the native menu event, the
// desktop platform adapter, link interception, then the root component.

import { listen, openUrl } from "./bridge";
import { installPlatformAdapter } from "./platformAdapter";
import { desktopServices } from "./desktopServices";
import { initPreferences } from "./preferences";
import { serviceBaseUrl } from "./serviceBase";

export function menuEventName(payload: unknown): "pel:new" | "pel:sidebar" {
  return payload === "new" ? "pel:new" : "pel:sidebar";
}

/**
 * The address a clicked link should open in the system browser, or null when
 * the click is left to the page (no link, in-page hash, download link).
 */
export function externalLinkTarget(target: EventTarget | null, base: string = serviceBaseUrl): string | null {
  const start = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  const link = start?.closest("a[href]");
  if (!link || link.hasAttribute("download")) return null;
  const href = link.getAttribute("href") ?? "";
  if (href.startsWith("#")) return null;
  try {
    return new URL(href, base + "/").href;
  } catch {
    return "";
  }
}

export function interceptLinkClick(e: MouseEvent): void {
  // already handled: the host's own link script opens new-window and
  // modified-click links itself and cancels the click
  if (e.defaultPrevented) return;
  const url = externalLinkTarget(e.target);
  if (url === null) return;
  // no link ever replaces the interface in the window
  e.preventDefault();
  if (url === "") return;
  // a refused opening surfaces as an unhandled rejection, which is logged
  void openUrl(url);
}

export function UiBootstrap(renderRoot: (root: HTMLElement) => void): void {
  initPreferences();
  listen<unknown>("menu", (m) => window.dispatchEvent(new Event(menuEventName(m.payload)))).catch(() => undefined);
  installPlatformAdapter(desktopServices());
  document.addEventListener("click", interceptLinkClick);
  const root = document.getElementById("root") ?? document.getElementById("app");
  if (root) renderRoot(root);
}
