// The codes' request of a site, recorded as a user-timing measure from its
// start to its answer read, so a benchmark in the real webview can set the
// list's drawing against one round trip to the service.

import { fetchQrCodes } from "../../foundation/account/endpoints";
import type { QrCodeItem } from "../../foundation/account/records";
import { recordMeasure } from "../../foundation/userTiming";

export const requestMeasure = "pel:codes-request";

export async function requestCodes(site: string, signal?: AbortSignal): Promise<QrCodeItem[]> {
  const start = performance.now();
  const answer = await fetchQrCodes(site, signal);
  // a benchmark reads the newest one only
  recordMeasure(requestMeasure, start, 1);
  return answer.items ?? [];
}
