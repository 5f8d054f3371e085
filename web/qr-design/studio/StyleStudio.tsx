// The style studio: templates, colours, shapes and logo of the code being
// edited. It never keeps the look itself: every change is a new StyleChoice
// handed to the editor, which owns it.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Icon, type IconName } from "../../foundation/icons";
import { useI18n } from "../../foundation/i18n";
import type { Dictionary } from "../../foundation/dictionaries";
import { rovingKeys, rovingTabIndex, tabControls, tabId } from "../../foundation/roving";
import { importLogo } from "../logo";
import {
  colorPresets,
  cornerShapes,
  customTemplateId,
  logoIdOf,
  moduleShapes,
  type QrStyleSpec,
  type StyleChoice,
  type StyleLibrary,
} from "../styleModel";
import { ColorField } from "./ColorField";
import { CornerShapeIcon, ModuleShapeIcon } from "./ShapeIcons";
import { TemplateThumb } from "./thumbnails";
import "./studio.css";
import { useUniqueId } from "../../foundation/ids";

export type StudioTab = "templates" | "colors" | "shapes" | "logo";

export const studioTabs: readonly { id: StudioTab; icon: IconName }[] = [
  { id: "templates", icon: "overview" },
  { id: "colors", icon: "palette" },
  { id: "shapes", icon: "qr" },
  { id: "logo", icon: "image" },
];

export const templateNameMax = 60;
export const logoAccept = "image/png,image/jpeg,image/svg+xml,image/webp";

export interface StyleStudioProps {
  lib: StyleLibrary;
  value: StyleChoice;
  onChange(choice: StyleChoice): void;
  onLogo(logoId: string, dataUrl: string): void;
  canSaveTemplates?: boolean;
}

/** Counted in whole characters, so a cut never splits a surrogate pair. */
export function cutTemplateName(text: string): string {
  const chars = Array.from(text);
  return chars.length <= templateNameMax ? text : chars.slice(0, templateNameMax).join("");
}

function tabLabel(t: Dictionary, tab: StudioTab): string {
  switch (tab) {
    case "templates":
      return t.studioTemplates;
    case "colors":
      return t.styleColors;
    case "shapes":
      return t.studioShapes;
    case "logo":
      return t.logo;
  }
}

interface DropZoneProps {
  over: boolean;
  onOver(over: boolean): void;
  onClick(): void;
  onFile(file: File | undefined): void;
  children?: ComponentChildren;
}

// The drag events are bound on the element itself: not every DOM exposes
// "ondrop" as a property, and the component library then misses the event.
function LogoDropZone({ over, onOver, onClick, onFile, children }: DropZoneProps) {
  const zone = useRef<HTMLButtonElement>(null);
  const handlers = useRef({ onOver, onFile });
  handlers.current = { onOver, onFile };

  useEffect(() => {
    const el = zone.current;
    if (!el) return;
    const over = (e: DragEvent) => {
      e.preventDefault();
      handlers.current.onOver(true);
    };
    const leave = () => handlers.current.onOver(false);
    const drop = (e: DragEvent) => {
      e.preventDefault();
      handlers.current.onOver(false);
      handlers.current.onFile(e.dataTransfer?.files?.[0]);
    };
    el.addEventListener("dragenter", over);
    el.addEventListener("dragover", over);
    el.addEventListener("dragleave", leave);
    el.addEventListener("drop", drop);
    return () => {
      el.removeEventListener("dragenter", over);
      el.removeEventListener("dragover", over);
      el.removeEventListener("dragleave", leave);
      el.removeEventListener("drop", drop);
    };
  }, []);

  return (
    <button ref={zone} type="button" class={"qd-studio-drop" + (over ? " is-over" : "")} onClick={onClick}>
      {children}
    </button>
  );
}

const tabKeys = rovingKeys("horizontal", '[role="tab"]', true);
const templateKeys = rovingKeys("both", 'button[role="radio"]', true);

export function StyleStudio({ lib, value, onChange, onLogo, canSaveTemplates = true }: StyleStudioProps) {
  const { t, toast } = useI18n();
  const [tab, setTab] = useState<StudioTab>("templates");
  const panel = useUniqueId();
  const [over, setOver] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);

  // Read through a ref so a logo imported after other changes starts from the latest choice.
  const latest = useRef(value);
  latest.current = value;

  const isCustom = value.templateId === customTemplateId;
  const spec = value.spec;
  const naming = value.saveAs !== null;

  const chooseTemplate = (id: string, style: QrStyleSpec) => onChange({ templateId: id, spec: style, saveAs: null });
  const changeSpec = (changes: Partial<QrStyleSpec>) => {
    const now = latest.current;
    onChange({ ...now, templateId: customTemplateId, spec: { ...now.spec, ...changes } });
  };

  useEffect(() => {
    if (naming) nameInput.current?.focus();
  }, [naming]);

  const importFile = async (file: File | null | undefined) => {
    try {
      if (!file) return;
      try {
        const dataUrl = await importLogo(file);
        const id = await logoIdOf(dataUrl);
        onLogo(id, dataUrl);
        changeSpec({ logoId: id, ecLevel: "H" });
      } catch (error) {
        const code = error instanceof Error ? error.message : "";
        toast(code === "logo_format" || code === "logo_too_large" ? t.errors[code] : t.errors.default, "error");
      }
    } finally {
      // so that choosing the same file again fires a change
      if (fileInput.current) fileInput.current.value = "";
    }
  };

  const logos = lib.logos ?? {};
  const logoIds = Object.keys(logos);
  const bgTransparent = spec.bg === "transparent";

  let body;
  if (tab === "templates") {
    body = (
      <>
        <div class="qd-studio-templates" role="radiogroup" aria-label={t.styleTemplates} onKeyDown={templateKeys}>
          {lib.templates.map((tpl, i) => {
            const on = value.templateId === tpl.id;
            return (
              <button
                key={tpl.id}
                type="button"
                role="radio"
                aria-checked={on}
                tabIndex={rovingTabIndex(on, i, lib.templates.some((x) => x.id === value.templateId))}
                class={"qd-studio-tpl" + (on ? " is-on" : "")}
                onClick={() => chooseTemplate(tpl.id, tpl.style)}
              >
                <TemplateThumb spec={tpl.style} lib={lib} />
                <span class="qd-studio-tpl-name">{tpl.name}</span>
              </button>
            );
          })}
          {isCustom && (
            <div role="radio" aria-checked={true} aria-disabled={true} class="qd-studio-tpl is-on is-custom">
              <TemplateThumb spec={spec} lib={lib} />
              <span class="qd-studio-tpl-name">{t.styleCustom}</span>
            </div>
          )}
        </div>
        <p class="qd-studio-note">{t.studioTemplatesHint}</p>
      </>
    );
  } else if (tab === "colors") {
    body = (
      <>
        <div class="qd-studio-label">{t.presets}</div>
        <div class="qd-studio-presets">
          {colorPresets.map((p) => {
            const on = spec.fg === p.fg && spec.eye === p.eye;
            return (
              <button
                key={p.fg + p.eye}
                type="button"
                class={"qd-studio-preset" + (on ? " is-on" : "")}
                aria-label={p.fg + " / " + p.eye}
                aria-pressed={on}
                onClick={() => changeSpec({ fg: p.fg, eye: p.eye })}
              >
                <span style={{ background: p.fg }} />
                <span style={{ background: p.eye }} />
              </button>
            );
          })}
        </div>
        <div class="qd-studio-label">{t.studioOwnColors}</div>
        <div class="qd-studio-colors">
          <ColorField label={t.colorModules} value={spec.fg} onChange={(fg) => changeSpec({ fg })} />
          <ColorField label={t.colorCorners} value={spec.eye} onChange={(eye) => changeSpec({ eye })} />
          <ColorField
            label={t.colorBackground}
            value={bgTransparent ? "#ffffff" : spec.bg}
            disabled={bgTransparent}
            onChange={(bg) => changeSpec({ bg })}
          />
          <label class="qd-check qd-check-inline">
            <input
              type="checkbox"
              checked={bgTransparent}
              onChange={(e) => changeSpec({ bg: e.currentTarget.checked ? "transparent" : "#ffffff" })}
            />
            <span>{t.transparent}</span>
          </label>
        </div>
      </>
    );
  } else if (tab === "shapes") {
    body = (
      <>
        <div class="qd-studio-label">{t.dotShape}</div>
        <div class="qd-studio-shapes">
          {moduleShapes.map((shape) => (
            <button
              key={shape}
              type="button"
              class={"qd-studio-shape" + (spec.dots === shape ? " is-on" : "")}
              aria-pressed={spec.dots === shape}
              onClick={() => changeSpec({ dots: shape })}
            >
              <ModuleShapeIcon shape={shape} />
              <span>{t.shapes[shape]}</span>
            </button>
          ))}
        </div>
        <div class="qd-studio-label">{t.cornerShape}</div>
        <div class="qd-studio-shapes">
          {cornerShapes.map((shape) => (
            <button
              key={shape}
              type="button"
              class={"qd-studio-shape" + (spec.corners === shape ? " is-on" : "")}
              aria-pressed={spec.corners === shape}
              onClick={() => changeSpec({ corners: shape })}
            >
              <CornerShapeIcon shape={shape} />
              <span>{t.shapes[shape]}</span>
            </button>
          ))}
        </div>
      </>
    );
  } else {
    const noLogo = typeof spec.logoId !== "string" || spec.logoId === "";
    body = (
      <>
        <LogoDropZone
          over={over}
          onOver={setOver}
          onClick={() => fileInput.current?.click()}
          onFile={(file) => void importFile(file)}
        >
          <Icon name="image" size={22} />
          <strong>{t.studioDropLogo}</strong>
          <small>{t.logoHint}</small>
        </LogoDropZone>
        <input
          ref={fileInput}
          type="file"
          accept={logoAccept}
          hidden
          tabIndex={-1}
          onChange={(e) => void importFile(e.currentTarget.files?.[0])}
        />
        <div class="qd-studio-logos">
          <button
            type="button"
            class={"qd-studio-logo is-none" + (noLogo ? " is-on" : "")}
            aria-pressed={noLogo}
            onClick={() => changeSpec({ logoId: null, ecLevel: "Q" })}
          >
            {t.noLogo}
          </button>
          {logoIds.map((id, i) => {
            const on = spec.logoId === id;
            return (
              <button
                key={id}
                type="button"
                class={"qd-studio-logo" + (on ? " is-on" : "")}
                aria-pressed={on}
                aria-label={t.logo + " " + String(i + 1)}
                onClick={() => changeSpec({ logoId: id, ecLevel: "H" })}
              >
                <img src={logos[id]} alt="" draggable={false} />
              </button>
            );
          })}
        </div>
      </>
    );
  }

  return (
    <div class="qd-studio-panel">
      <div class="qd-studio-tabs" role="tablist" onKeyDown={tabKeys}>
        {studioTabs.map(({ id, icon }) => (
          <button
            key={id}
            id={tabId(panel, id)}
            type="button"
            role="tab"
            aria-selected={tab === id}
            aria-controls={tabControls(tab === id, panel)}
            tabIndex={tab === id ? 0 : -1}
            class={tab === id ? "is-on" : undefined}
            onClick={() => setTab(id)}
          >
            <Icon name={icon} size={16} />
            <span>{tabLabel(t, id)}</span>
          </button>
        ))}
      </div>
      <div class="qd-studio-body" id={panel} role="tabpanel" aria-labelledby={tabId(panel, tab)}>
        {body}
      </div>
      {isCustom && canSaveTemplates && (
        <div class="qd-studio-save">
          <label class="qd-check">
            <input
              type="checkbox"
              checked={naming}
              onChange={(e) => onChange({ ...latest.current, saveAs: e.currentTarget.checked ? "" : null })}
            />
            <span>
              {t.saveAsTemplate}
              <small>{t.studioSaveHint}</small>
            </span>
          </label>
          {naming && (
            <input
              ref={nameInput}
              class="qd-input"
              type="text"
              value={value.saveAs ?? ""}
              placeholder={t.templateNamePh}
              aria-label={t.templateName}
              onInput={(e) => {
                const field = e.currentTarget;
                const name = cutTemplateName(field.value);
                // a cut that leaves the choice unchanged would not re-render the field
                if (name !== field.value) field.value = name;
                onChange({ ...latest.current, saveAs: name });
              }}
            />
          )}
        </div>
      )}
    </div>
  );
}
