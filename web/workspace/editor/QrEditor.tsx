// The sheet that creates a QR code or changes one: the form on the left, the
// live styled preview and the style studio on the right. Saving sends only
// what changed; a new code is created and published at once and the ready
// panel takes the sheet's place.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { createQrCode, saveStyleLibrary, updateQrCode, type QrCodeChanges } from "../../foundation/account/endpoints";
import type { QrCodeItem, SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { readClipboardText } from "../../foundation/platformAdapter";
import { useAppContext } from "../../app-shell/appContext";
import { Sheet, Spinner, Switch, displayUrl, rovingKeys } from "../../app-shell/kit";
import {
  applyUtm,
  isWebUrl,
  normalizeUrl,
  publicAddress,
  slugPattern,
  splitUtm,
  utmDefaults,
  type UtmValues,
} from "../../qr-design/addresses";
import { qrFieldsFor, renderPreviewSvg, styleOfCode, svgDataUrl } from "../../qr-design/exports";
import {
  customTemplateId,
  findTemplate,
  newTemplateId,
  readabilityIssue,
  sameStyle,
  styleHash,
  withLogo,
  type StyleChoice,
  type StyleLibrary,
} from "../../qr-design/styleModel";
import { ReadyPanel } from "../ready";
import { StyleStudio } from "../../qr-design/studio";
import {
  clipboardSuggestion,
  effectiveSlug,
  errorFieldOf,
  isMacPlatform,
  nameFromUrl,
  typedSlug,
  type EditorError,
} from "./rules";
import "./editor.css";
import { useUniqueId } from "../../foundation/ids";

export type Backdrop = "white" | "light" | "dark";
const backdrops: readonly Backdrop[] = ["white", "light", "dark"];
const backdropKeys = rovingKeys("both", '[role="radio"]', true);

export interface QrEditorProps {
  site: SiteDetail;
  item?: QrCodeItem | null;
  categories: readonly string[];
  app: boolean;
  onClose: () => void;
  onSaved: (code: QrCodeItem, keepOpen: boolean) => void;
  onAnother?: () => void;
}

function hasOwn(record: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key);
}

function sameLibrary(a: StyleLibrary, b: StyleLibrary): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/** `stored` with each entry of `record` that `now` has added, changed or removed since `before`. */
function recordChangesSince<V>(stored: Record<string, V>, before: Record<string, V>, now: Record<string, V>): Record<string, V> {
  const out = { ...stored };
  for (const id of new Set([...Object.keys(before), ...Object.keys(now)])) {
    if (!hasOwn(now, id)) {
      if (hasOwn(before, id)) delete out[id];
    } else if (!hasOwn(before, id) || before[id] !== now[id]) out[id] = now[id];
  }
  return out;
}

/**
 * The stored answer to a library save, with what the studio changed while the
 * save ran (`before` is what was sent from, `now` what the studio holds).
 */
export function withStudioChangesSince(stored: StyleLibrary, before: StyleLibrary, now: StyleLibrary): StyleLibrary {
  if (now === before) return stored;
  return {
    ...stored,
    logos: recordChangesSince(stored.logos ?? {}, before.logos ?? {}, now.logos ?? {}),
    customStyles: recordChangesSince(stored.customStyles ?? {}, before.customStyles ?? {}, now.customStyles ?? {}),
    defaultTemplateId: now.defaultTemplateId !== before.defaultTemplateId ? now.defaultTemplateId : stored.defaultTemplateId,
  };
}

/**
 * A text field showing `value`: what is typed, and a value set without typing
 * (a driver's clear, an assistive tool's), which only a change event tells;
 * missed, the next render would put the old text back.
 */
function textField(value: string, take: (text: string) => void) {
  return {
    value,
    onInput: (e: JSX.TargetedEvent<HTMLInputElement>) => take(e.currentTarget.value),
    // "Capture": the compat layer would read a plain onChange as onInput
    onChangeCapture: (e: JSX.TargetedEvent<HTMLInputElement>) => {
      if (e.currentTarget.value !== value) take(e.currentTarget.value);
    },
  };
}

function initialChoice(site: SiteDetail, item: QrCodeItem | null | undefined): StyleChoice {
  if (item) return { ...styleOfCode(item, site.library), saveAs: null };
  const template = findTemplate(site.library, site.library.defaultTemplateId);
  return { templateId: template.id, spec: template.style, saveAs: null };
}

export function QrEditor({ site, item, categories, app, onClose, onSaved, onAnother }: QrEditorProps) {
  const { t, toast, errorText } = useI18n();
  const { patchSiteDetail } = useAppContext();
  const editing = !!item;

  const initial = useMemo(() => {
    const split = item ? splitUtm(item.destinationUrl) : null;
    return { choice: initialChoice(site, item), dest: split ? split.address : "", utm: split?.utm ?? null };
    // taken once, when the editor mounts
  }, []);

  const [lib, setLib] = useState<StyleLibrary>(site.library);
  const [name, setName] = useState(item?.name ?? "");
  const [nameTouched, setNameTouched] = useState(editing);
  const [slug, setSlug] = useState(item?.slug ?? "");
  const [slugTouched, setSlugTouched] = useState(editing);
  const [dest, setDest] = useState(initial.dest);
  const [category, setCategory] = useState(item?.category ?? "");
  const [choice, setChoice] = useState<StyleChoice>(initial.choice);
  const [active, setActive] = useState(item?.active ?? true);
  const [trackingOn, setTrackingOn] = useState(initial.utm !== null);
  const [utm, setUtm] = useState<UtmValues>(initial.utm ?? { ...utmDefaults, campaign: "" });
  const [preview, setPreview] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<EditorError | null>(null);
  const [suggestion, setSuggestion] = useState<string | null>(null);
  const [created, setCreated] = useState<QrCodeItem | null>(null);
  const [backdrop, setBackdrop] = useState<Backdrop>("light");

  const mounted = useRef(true);
  const busy = useRef(false);
  const destInput = useRef<HTMLInputElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);
  const slugInput = useRef<HTMLInputElement>(null);
  const errorIds = useUniqueId();
  // the visible label alone: a wrapping label would add the placeholder and the error to the name
  const labelIds = useUniqueId();
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const domain = site.domain ?? "";
  const collectionSlug = site.collection?.slug ?? "";
  const slugNow = effectiveSlug(name, slug, slugTouched);
  const previewAddress = publicAddress(domain, collectionSlug, slugNow === "" ? "…" : slugNow);

  // Only the newest rendering may reach the tile; the older image stays until it does.
  const renderSerial = useRef(0);
  useEffect(() => {
    const serial = ++renderSerial.current;
    renderPreviewSvg(previewAddress, choice.spec, lib).then(
      (svg) => {
        if (mounted.current && serial === renderSerial.current) setPreview(svgDataUrl(svg));
      },
      () => {
        if (mounted.current && serial === renderSerial.current) setPreview(null);
      },
    );
  }, [previewAddress, choice.spec, lib]);

  useEffect(() => {
    if (editing || !app) return;
    destInput.current?.focus();
    readClipboardText().then((text) => {
      const offered = clipboardSuggestion(text, site.domain);
      if (mounted.current && offered) setSuggestion(offered);
    });
    // once, when the editor opens
  }, []);

  // a refused submit takes the cursor to the field that has to change
  useEffect(() => {
    const field = error?.field;
    const input = field === "dest" ? destInput : field === "name" ? nameInput : field === "slug" ? slugInput : null;
    input?.current?.focus();
  }, [error]);

  function takeDestination(text: string) {
    setDest(text);
    if (!editing && !nameTouched) setName(nameFromUrl(text));
  }

  async function submit() {
    if (busy.current) return;
    setError(null);
    const destination = normalizeUrl(dest);
    if (name.trim() === "") return setError({ field: "name", text: t.errors.invalid_name });
    if (!slugPattern.test(slugNow)) return setError({ field: "slug", text: t.errors.invalid_slug });
    if (!isWebUrl(destination)) return setError({ field: "dest", text: t.errors.invalid_destination_url });
    const finalDest = trackingOn ? applyUtm(destination, utm) : destination;
    if (choice.saveAs !== null && choice.saveAs.trim() === "") return setError({ field: "form", text: t.templateName });

    busy.current = true;
    setSaving(true);
    const target = publicAddress(domain, collectionSlug, slugNow);
    const spec = choice.spec;
    let library = lib;
    let templateId = choice.templateId;
    try {
      if (templateId === customTemplateId) {
        const hash = await styleHash(withLogo(spec, lib));
        const next: StyleLibrary = { ...lib, customStyles: { ...lib.customStyles, [hash]: spec } };
        if (choice.saveAs !== null) {
          templateId = newTemplateId();
          next.templates = [...lib.templates, { id: templateId, name: choice.saveAs.trim(), style: spec }];
        }
        const alreadyStored =
          choice.saveAs === null &&
          hasOwn(lib.customStyles ?? {}, hash) &&
          sameStyle(lib.customStyles[hash], spec) &&
          sameLibrary(lib, site.library);
        if (!alreadyStored) {
          const stored = await saveStyleLibrary(site.id, next);
          library = stored;
          // what the studio changed while the save ran is not in the stored answer yet
          if (mounted.current) setLib((now) => withStudioChangesSince(stored, lib, now));
          patchSiteDetail(site.id, { library: stored });
        }
      }

      if (item) {
        const changes: QrCodeChanges = {};
        if (name.trim() !== item.name) changes.name = name.trim();
        if (slugNow !== item.slug) changes.slug = slugNow;
        if (finalDest !== item.destinationUrl) changes.destinationUrl = finalDest;
        if (category !== item.category) changes.category = category;
        if (active !== item.active) changes.active = active;
        const sameImage =
          slugNow === item.slug &&
          templateId === initial.choice.templateId &&
          sameStyle(spec, initial.choice.spec) &&
          item.qrTarget === target;
        if (!sameImage) Object.assign(changes, await qrFieldsFor(target, spec, library, templateId));
        if (Object.keys(changes).length === 0) {
          onClose();
          return;
        }
        const answer = await updateQrCode(site.id, item.id, changes);
        toast(t.updated);
        onSaved(answer.item, false);
      } else {
        const fields = await qrFieldsFor(target, spec, library, templateId);
        const answer = await createQrCode(
          site.id,
          { name: name.trim(), slug: slugNow, destinationUrl: finalDest, category },
          fields,
        );
        toast(t.created);
        onSaved(answer.item, true);
        if (mounted.current) setCreated(answer.item);
      }
    } catch (e) {
      // the sheet may have closed meanwhile: the failure still reaches the user
      if (mounted.current) setError({ field: errorFieldOf(e), text: errorText(e) });
      else toast(errorText(e), "error");
    } finally {
      busy.current = false;
      if (mounted.current) setSaving(false);
    }
  }

  if (created) {
    return (
      <ReadyPanel site={site} item={created} spec={choice.spec} lib={lib} preview={preview} onClose={onClose} onAnother={onAnother} />
    );
  }

  const fieldError = (field: EditorError["field"]) =>
    error && error.field === field ? (
      <span class="qd-field-error" id={errorIds + field}>
        {error.text}
      </span>
    ) : null;
  // what marks a field refused and ties the message to it
  const invalid = (field: EditorError["field"]) =>
    error && error.field === field ? { "aria-invalid": true, "aria-describedby": errorIds + field } : {};

  const onFormKey = (e: JSX.TargetedKeyboardEvent<HTMLFormElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void submit();
    }
  };

  const issue = readabilityIssue(choice.spec);
  const title = editing ? item.name || t.editorEdit : t.editorNew;

  const footer = (
    <>
      <span class="qd-sheet-hint">
        <kbd>{isMacPlatform() ? "⌘" : "Ctrl"}</kbd>
        <kbd>↵</kbd> {editing ? t.toSave : t.toCreate}
      </span>
      <button type="button" class="qd-btn" onClick={onClose}>
        {t.cancel}
      </button>
      <button type="submit" form="qd-qr-form" class="qd-btn qd-btn-primary" disabled={saving}>
        {saving ? (
          <>
            <Spinner size={16} />
            {t.saving}
          </>
        ) : editing ? (
          t.saveAndPublish
        ) : (
          t.createAndPublish
        )}
      </button>
    </>
  );

  const aside = (
    <div class="qd-design">
      <div class={"qd-design-stage is-" + backdrop}>
        <div class="qd-design-top">
          <span class="qd-stage-label">{t.livePreview}</span>
          <div class="qd-backdrops" role="radiogroup" aria-label={t.studioBackdrop} onKeyDown={backdropKeys}>
            {backdrops.map((b) => (
              <button
                type="button"
                key={b}
                role="radio"
                aria-checked={b === backdrop ? "true" : "false"}
                tabIndex={b === backdrop ? 0 : -1}
                aria-label={b === "white" ? t.backdropWhite : t.themes[b]}
                class={"is-" + b + (b === backdrop ? " is-on" : "")}
                onClick={() => setBackdrop(b)}
              />
            ))}
          </div>
        </div>
        <div class="qd-stage-tile">{preview ? <img src={preview} alt={t.previewAlt} /> : <Spinner />}</div>
        {issue ? (
          <span class="qd-readable is-warn">
            <Icon name="alert" size={14} />
            {t.readability[issue]}
          </span>
        ) : (
          <span class="qd-readable">
            <Icon name="check" size={14} />
            {t.studioReadable}
          </span>
        )}
        <code>{displayUrl(previewAddress)}</code>
      </div>
      <StyleStudio
        lib={lib}
        value={choice}
        onChange={setChoice}
        onLogo={(logoId, dataUrl) => setLib((l) => ({ ...l, logos: { ...l.logos, [logoId]: dataUrl } }))}
        canSaveTemplates={site.role !== "editor"}
      />
    </div>
  );

  return (
    <Sheet title={title} back={t.nav.qrcodes} onClose={onClose} footer={footer} aside={aside}>
      <form
        id="qd-qr-form"
        class="qd-studio"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
        onKeyDown={onFormKey}
      >
        <fieldset class="qd-editor-fields" disabled={saving}>
          <div class="qd-field qd-field-hero">
            <label for="qd-dest">{t.fieldDestination}</label>
            <input
              ref={destInput}
              id="qd-dest"
              class="qd-input"
              type="url"
              name="destination"
              placeholder="https://"
              inputMode="url"
              required
              {...invalid("dest")}
              {...textField(dest, takeDestination)}
              onBlur={(e) => setDest(normalizeUrl(e.currentTarget.value))}
            />
            {suggestion && suggestion !== dest && (
              <button type="button" class="qd-clip" onClick={() => takeDestination(suggestion)}>
                <Icon name="copy" size={14} />
                {t.useCopied} <em>{displayUrl(suggestion)}</em>
              </button>
            )}
            <small>{t.fieldDestinationHint}</small>
            {fieldError("dest")}
          </div>

          <div class="qd-field-row">
            <label class="qd-field">
              <span id={labelIds + "name"}>{t.fieldName}</span>
              <input
                ref={nameInput}
                aria-labelledby={labelIds + "name"}
                class="qd-input"
                name="name"
                placeholder={t.fieldNamePh}
                maxLength={120}
                required
                {...invalid("name")}
                {...textField(name, (text) => {
                  setName(text);
                  setNameTouched(true);
                })}
              />
              {fieldError("name")}
            </label>
            <label class="qd-field">
              <span id={labelIds + "category"}>{t.fieldCategory}</span>
              <input
                aria-labelledby={labelIds + "category"}
                class="qd-input"
                name="category"
                placeholder={t.fieldCategoryPh}
                maxLength={60}
                list="qd-categories"
                {...textField(category, setCategory)}
              />
              <datalist id="qd-categories">
                {categories.map((c) => (
                  <option key={c} value={c} />
                ))}
              </datalist>
            </label>
          </div>

          <label class="qd-field">
            <span id={labelIds + "slug"}>{t.fieldSlug}</span>
            <div class="qd-input-prefix">
              <em title={domain + "/" + collectionSlug + "/"}>{"/" + collectionSlug + "/"}</em>
              <input
                ref={slugInput}
                aria-labelledby={labelIds + "slug"}
                name="slug"
                {...invalid("slug")}
                {...textField(slugNow, (text) => {
                  setSlugTouched(true);
                  setSlug(typedSlug(text));
                })}
              />
            </div>
            {editing && <small>{t.fieldSlugHint}</small>}
            {fieldError("slug")}
          </label>

          <div class="qd-utm">
            <label class="qd-check">
              <input type="checkbox" checked={trackingOn} onChange={(e) => setTrackingOn(e.currentTarget.checked)} />
              <span>
                <b>{t.utmTitle}</b>
                <small>{t.utmHint}</small>
              </span>
            </label>
            {trackingOn && (
              <div class="qd-field-row qd-field-row-3">
                {(
                  [
                    ["source", t.utmSource],
                    ["medium", t.utmMedium],
                    ["campaign", t.utmCampaign],
                  ] as const
                ).map(([key, label]) => (
                  <label class="qd-field" key={key}>
                    <span>{label}</span>
                    <input
                      class="qd-input"
                      name={"utm_" + key}
                      maxLength={80}
                      {...textField(utm[key], (text) => setUtm((u) => ({ ...u, [key]: text })))}
                    />
                  </label>
                ))}
              </div>
            )}
          </div>

          {editing && (
            <div class="qd-check qd-check-switch">
              <Switch on={active} onChange={setActive} label={t.fieldActive} />
              <b>{t.fieldActive}</b>
            </div>
          )}

          {error && error.field === "form" && (
            <p class="qd-form-error" role="alert">
              {error.text}
            </p>
          )}
        </fieldset>
      </form>
    </Sheet>
  );
}
