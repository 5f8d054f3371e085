// The codes' request of a site, recorded as a user-timing measure from its
// start to its answer read, so a benchmark in the real webview can set the
// list's drawing against one round trip to the service.

import { fetchQrCodes } from "../../foundation/account/endpoints";
import type { QrCodeItem } from "../../foundation/account/records";
import { recordMeasure } from "../../foundation/userTiming";

export const requestMeasure = "pel:codes-request";

export async function requestCodes(site: string): Promise<QrCodeItem[]> {
  const start = performance.now();
  const answer = await fetchQrCodes(site);
  // a benchmark reads the newest one only
  recordMeasure(requestMeasure, start, 1);
  return answer.items ?? [];
}

// The page starts its site's request when the tab is shown, before its first
// paint, instead of its list doing so once the site gate has let it mount.
let early: { site: string; answer: Promise<QrCodeItem[]> } | null = null;

export function startCodesRequest(site: string): void {
  const answer = requestCodes(site);
  // a failure is the list's to show, once it takes the answer
  answer.catch(() => undefined);
  early = { site, answer };
}

export function dropCodesRequest(): void {
  early = null;
}

/** The site's request started ahead of its list, taken once; else a new one. */
export function takeCodesRequest(site: string): Promise<QrCodeItem[]> {
  const taken = early;
  early = null;
  return taken && taken.site === site ? taken.answer : requestCodes(site);
}
