// The editor that the list mounts for a new or an existing code.

import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";

export interface ListEditorProps {
  site: SiteDetail;
  item: QrCodeItem | null;
  categories: string[];
  app: boolean;
  onClose: () => void;
  onSaved: (code: QrCodeItem, keepOpen?: boolean) => void;
  onAnother: () => void;
}

// Replaced by the real editor once it is part of the build.
export function ListEditor(_props: ListEditorProps) {
  return null;
}
