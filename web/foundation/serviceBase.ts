// The web service's base address is fixed at build time: release builds use the
// real origin, test and demo builds the local stand-in's loopback origin
// (VITE_SERVICE_ORIGIN in the build's environment).

const DEFAULT_ORIGIN = "https://app.pelmora.com";

export function normaliseOrigin(value: string | undefined): string {
  const v = (value ?? "").trim();
  return (v === "" ? DEFAULT_ORIGIN : v).replace(/\/+$/, "");
}

/** Without a trailing slash, so paths can be appended as they are. */
export const serviceBaseUrl: string = normaliseOrigin(import.meta.env.VITE_SERVICE_ORIGIN);
