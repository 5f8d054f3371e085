// The pages' own site selector for their head. The desktop shell hides it:
// there the workspace switcher selects the site.

import { useAppContext } from "../appContext";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import type { SiteSummary } from "../../foundation/account/records";

export const siteLabel = (s: SiteSummary): string => s.name || s.shortName || s.id;

export function SitePicker() {
  const { sites, siteId, setSiteId } = useAppContext();
  const { t } = useI18n();
  const connected = (sites ?? []).filter((s) => s.connected);
  if (connected.length < 2) return null;
  return (
    <label class="qd-select qd-site-picker">
      <Icon name="sites" size={16} />
      <span class="sr-only">{t.site}</span>
      <select value={siteId ?? ""} onChange={(e) => setSiteId((e.currentTarget as HTMLSelectElement).value)}>
        {connected.map((s) => (
          <option key={s.id} value={s.id}>
            {siteLabel(s)}
          </option>
        ))}
      </select>
    </label>
  );
}
