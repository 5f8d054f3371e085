import { rovingKeys, tabControls, tabId } from "../../app-shell/kit";

const tabKeys = rovingKeys("horizontal", '[role="tab"]', true);

export function CardTabs<T extends string>({
  value,
  options,
  onChange,
  panel,
}: {
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (id: T) => void;
  /** The id of the `TabPanel` the tabs switch. */
  panel: string;
}) {
  return (
    <div class="qd-track qd-tabs" role="tablist" onKeyDown={tabKeys}>
      {options.map(([id, label]) => (
        <button
          key={id}
          id={tabId(panel, id)}
          type="button"
          role="tab"
          aria-selected={id === value}
          aria-controls={tabControls(id === value, panel)}
          tabIndex={id === value ? 0 : -1}
          class={id === value ? "is-on" : undefined}
          onClick={() => onChange(id)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
