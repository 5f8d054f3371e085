// The codes' request of a site, recorded as a user-timing measure from its
// start to its answer read, so a benchmark in the real webview can set the
// list's drawing against one round trip to the service.

import { fetchQrCodes } from "../../foundation/account/endpoints";
import type { QrCodeItem } from "../../foundation/account/records";

export const requestMeasure = "pel:codes-request";

export async function requestCodes(site: string): Promise<QrCodeItem[]> {
  const start = performance.now();
  const answer = await fetchQrCodes(site);
  try {
    performance.measure(requestMeasure, { start, end: performance.now() });
  } catch {
    // no user timing here: nothing is recorded
  }
  return answer.items ?? [];
}
