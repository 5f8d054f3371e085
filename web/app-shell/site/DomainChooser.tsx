// The domain form for a site whose QR codes have no domain yet.

import { useEffect, useRef, useState } from "preact/hooks";
import { setSiteDomain } from "../../foundation/account/endpoints";
import type { SiteDetail } from "../../foundation/account/records";
import { useI18n } from "../../foundation/i18n";
import { Icon } from "../../foundation/icons";
import { useAppContext } from "../appContext";
import { Card, Spinner } from "../kit/index";

const OTHER = "other" as const;
type Choice = number | typeof OTHER | null;

export const OTHER_DOMAIN_PLACEHOLDER = "qr.example.com";

export function DomainChooser({ site }: { site: SiteDetail }) {
  const { patchSiteDetail } = useAppContext();
  const { t, toast, errorText } = useI18n();
  const domains = site.domains ?? [];
  const [choice, setChoice] = useState<Choice>(domains.length > 0 ? 0 : null);
  const [other, setOther] = useState("");
  const [saving, setSaving] = useState(false);
  const busy = useRef(false);
  const mounted = useRef(true);
  const otherInput = useRef<HTMLInputElement>(null);

  useEffect(() => () => void (mounted.current = false), []);
  useEffect(() => {
    if (choice === OTHER) otherInput.current?.focus();
  }, [choice]);

  // exactly as typed or offered: the service judges the domain
  const toSave = choice === OTHER ? other : choice === null ? "" : (domains[choice] ?? "");

  const save = async () => {
    if (busy.current || toSave === "") return;
    busy.current = true;
    setSaving(true);
    try {
      const answer = await setSiteDomain(site.id, toSave);
      patchSiteDetail(site.id, { domain: answer.domain });
      toast(t.domainSaved);
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      busy.current = false;
      if (mounted.current) setSaving(false);
    }
  };

  return (
    <Card title={t.domainTitle} className="qd-narrow qd-domain-chooser">
      <p class="qd-muted">{t.domainText}</p>
      <div class="qd-radio-list" role="radiogroup" aria-label={t.domainTitle}>
        {domains.map((d, i) => (
          <label key={d + i} class={choice === i ? "qd-radio is-on" : "qd-radio"}>
            <input type="radio" name="domain" value={d} checked={choice === i} onChange={() => setChoice(i)} />
            <Icon name="globe" size={16} />
            <span>{d}</span>
          </label>
        ))}
        <label class={choice === OTHER ? "qd-radio is-on" : "qd-radio"}>
          <input type="radio" name="domain" value="" checked={choice === OTHER} onChange={() => setChoice(OTHER)} />
          <span>{t.domainOther}</span>
        </label>
        {choice === OTHER && (
          <input
            ref={otherInput}
            class="qd-input"
            type="text"
            inputMode="url"
            autoComplete="off"
            spellcheck={false}
            aria-label={t.domainOther}
            placeholder={OTHER_DOMAIN_PLACEHOLDER}
            value={other}
            onInput={(e) => setOther((e.currentTarget as HTMLInputElement).value)}
          />
        )}
      </div>
      <div class="qd-domain-actions">
        <button type="button" class="qd-btn qd-btn-primary" disabled={toSave === "" || saving} onClick={() => void save()}>
          {saving && <Spinner size={16} />}
          {saving ? t.saving : t.domainSave}
        </button>
      </div>
    </Card>
  );
}
