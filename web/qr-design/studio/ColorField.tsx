// A colour picker beside a hexadecimal text box. The text box keeps what is
// typed; only a complete #rrggbb reaches the style.

import { useEffect, useState } from "preact/hooks";
import { useUniqueId } from "../../foundation/ids";

const completeHex = /^#[0-9a-fA-F]{6}$/;

export interface ColorFieldProps {
  label: string;
  value: string;
  onChange(value: string): void;
  disabled?: boolean;
}

export function ColorField({ label, value, onChange, disabled = false }: ColorFieldProps) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const labelId = useUniqueId();

  return (
    <div class={"qd-color-field" + (disabled ? " is-disabled" : "")}>
      <span id={labelId}>{label}</span>
      <span class="qd-color-input">
        <input
          type="color"
          value={value}
          disabled={disabled}
          aria-labelledby={labelId}
          onInput={(e) => onChange(e.currentTarget.value.toLowerCase())}
        />
        <input
          type="text"
          class="qd-mono"
          value={text}
          maxLength={7}
          spellcheck={false}
          autocomplete="off"
          aria-labelledby={labelId}
          disabled={disabled}
          onInput={(e) => {
            const typed = e.currentTarget.value;
            setText(typed);
            if (completeHex.test(typed)) onChange(typed.toLowerCase());
          }}
        />
      </span>
    </div>
  );
}
