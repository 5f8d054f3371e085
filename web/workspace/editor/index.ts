// The QR code editor and its name proposal.
export { QrEditor, type QrEditorProps, type Backdrop } from "./QrEditor";
export { nameFromUrl } from "./rules";
