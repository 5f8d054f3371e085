// The readability note shown beside a live preview: the issue's text as a
// warning, or a reassurance when the look is easy to scan.

import { Icon } from "../../foundation/icons";
import { useI18n } from "../../foundation/i18n";
import { readabilityIssue, type QrStyleSpec } from "../styleModel";

export function ReadabilityBadge({ spec }: { spec: Pick<QrStyleSpec, "fg" | "bg" | "eye"> }) {
  const { t } = useI18n();
  const issue = readabilityIssue(spec);
  return issue ? (
    <span class="qd-readable is-warn">
      <Icon name="alert" size={14} />
      <span>{t.readability[issue]}</span>
    </span>
  ) : (
    <span class="qd-readable">
      <Icon name="check" size={14} />
      <span>{t.studioReadable}</span>
    </span>
  );
}
