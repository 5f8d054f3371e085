// Ids for labels, panels and descriptions. Preact's own ids restart inside a
// portal (the editor's drawer, dialogs) and repeat ids already in the page, so
// a control would be read under another element's name.

import { useState } from "preact/hooks";

let last = 0;

/** An id unique in the document for the component's whole life. */
export function useUniqueId(): string {
  const [id] = useState(() => "pel-" + (++last).toString(36));
  return id;
}
