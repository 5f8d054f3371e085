// The QR codes page and its list of one site.
export { QrCodesPage } from "./QrCodesPage";
export { QrCodeList } from "./QrCodeList";
export * from "./model";
