/// <reference types="vite/client" />
// The web service's origin is compiled into the interface: the test build
// points it at the local stand-in, a release build at the real service.

declare global {
  interface ImportMetaEnv {
    readonly VITE_SERVICE_ORIGIN?: string;
  }
}

function withoutTrailingSlash(origin: string): string {
  return origin.replace(/\/+$/, "");
}

export const serviceBaseUrl: string = withoutTrailingSlash(
  import.meta.env.VITE_SERVICE_ORIGIN || "https://app.pelmora.com",
);
