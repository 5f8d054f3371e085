import { useI18n } from "../../foundation/i18n";

/** The change against the previous period; nothing when there is none to show. */
export function TrendDelta({ pct }: { pct: number | null | undefined }) {
  const { t } = useI18n();
  if (pct === null || pct === undefined) return null;
  const dir = pct > 0 ? " is-up" : pct < 0 ? " is-down" : "";
  const arrow = pct > 0 ? "↑" : pct < 0 ? "↓" : "=";
  return (
    <span class={"qd-delta" + dir} title={t.vsPrevious}>
      {arrow + " " + Math.abs(pct) + " %"}
    </span>
  );
}
