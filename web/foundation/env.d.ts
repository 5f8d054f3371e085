// Values the build puts into the interface.
interface ImportMetaEnv {
  readonly VITE_SERVICE_ORIGIN?: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
