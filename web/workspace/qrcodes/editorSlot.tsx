// The editor that the list mounts for a new or an existing code; tests put a
// stand-in here.
export { QrEditor as ListEditor } from "../editor";
export type { QrEditorProps as ListEditorProps } from "../editor";
