// The kit's small stateless pieces: avatar, switch, spinner, card, empty
// state, key figure and page head.

import type { ComponentChildren } from "preact";
import { Icon, type IconName } from "../../foundation/icons";
import { tabId } from "../../foundation/roving";
import { initials } from "./text";
import { Skeleton } from "./skeletons";

export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

export interface AvatarProps {
  first?: string | null;
  last?: string | null;
  email?: string | null;
  size?: number;
}

export function Avatar({ first, last, email, size = 40 }: AvatarProps) {
  return (
    <span
      class="qd-avatar"
      aria-hidden="true"
      style={{ width: size + "px", height: size + "px", fontSize: Math.round(size * 0.38) + "px" }}
    >
      {initials(first, last, email)}
    </span>
  );
}

export interface SwitchProps {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
  /** An answer is awaited: presses do nothing, the focus stays. */
  busy?: boolean;
}

// Changes nothing by itself: the caller owns the state and may roll it back.
export function Switch({ on, onChange, label, disabled, busy }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on ? "true" : "false"}
      aria-label={label}
      // busy is not disabled: a disabled button would drop the focus
      aria-disabled={busy ? "true" : undefined}
      aria-busy={busy ? "true" : undefined}
      class={cx("qd-switch", on && "is-on", busy && "is-busy")}
      disabled={disabled}
      onClick={() => {
        if (!busy) onChange(!on);
      }}
    >
      <span class="qd-switch-knob">{busy && <Spinner size={12} />}</span>
    </button>
  );
}

export function Spinner({ size = 18 }: { size?: number }) {
  return <span class="qd-spinner" aria-hidden="true" style={{ width: size + "px", height: size + "px" }} />;
}

export interface CardProps {
  title?: ComponentChildren;
  action?: ComponentChildren;
  children?: ComponentChildren;
  className?: string;
}

export function Card({ title, action, children, className = "" }: CardProps) {
  const hasHead = (title !== undefined && title !== null && title !== false && title !== "") ||
    (action !== undefined && action !== null && action !== false);
  return (
    <section class={cx("qd-card", className)}>
      {hasHead && (
        <div class="qd-card-head">
          {title !== undefined && title !== null && title !== false && title !== "" ? <h2>{title}</h2> : <span />}
          {action}
        </div>
      )}
      {children}
    </section>
  );
}

export interface EmptyStateProps {
  icon?: IconName;
  title: ComponentChildren;
  text?: ComponentChildren;
  action?: ComponentChildren;
}

export function EmptyState({ icon = "qr", title, text, action }: EmptyStateProps) {
  return (
    <div class="qd-empty">
      <div class="qd-empty-icon">
        <Icon name={icon} size={22} />
      </div>
      <strong class="qd-empty-title">{title}</strong>
      {text !== undefined && text !== null && text !== "" && <p class="qd-empty-text">{text}</p>}
      {action !== undefined && action !== null && action !== false && <div class="qd-empty-action">{action}</div>}
    </div>
  );
}

export interface KpiProps {
  label: ComponentChildren;
  /** null while loading; every other value, 0 included, is shown as given. */
  value: ComponentChildren;
  sub?: ComponentChildren;
}

export function Kpi({ label, value, sub }: KpiProps) {
  return (
    <div class="qd-kpi">
      <span class="qd-kpi-label">{label}</span>
      {value === null ? (
        <Skeleton w="45%" h={30} className="qd-kpi-skel" />
      ) : (
        <strong class="qd-kpi-value">{value}</strong>
      )}
      {sub !== undefined && sub !== null && sub !== "" && <span class="qd-kpi-sub">{sub}</span>}
    </div>
  );
}

export interface PageHeaderProps {
  title: ComponentChildren;
  text?: ComponentChildren;
  action?: ComponentChildren;
}

export function PageHeader({ title, text, action }: PageHeaderProps) {
  return (
    <header class="qd-page-head">
      <div class="qd-page-titles">
        <h1>{title}</h1>
        {text !== undefined && text !== null && text !== "" && <p class="qd-page-text">{text}</p>}
      </div>
      {action !== undefined && action !== null && action !== false && <div class="qd-page-actions">{action}</div>}
    </header>
  );
}

export interface TabPanelProps {
  id: string;
  /** The value of the selected tab, whose tab names the panel. */
  tab: string;
  children?: ComponentChildren;
  className?: string;
}

/** What a tab strip switches. */
export function TabPanel({ id, tab, children, className }: TabPanelProps) {
  return (
    <div role="tabpanel" id={id} aria-labelledby={tabId(id, tab)} class={className}>
      {children}
    </div>
  );
}
