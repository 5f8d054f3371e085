import { afterAll, describe, expect, it } from "vitest";
import { dictionaries } from "./dictionaries";
import { localeTag, makeFormatters } from "./formatters";

const savedTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = savedTz;
});

function inZone<T>(tz: string, fn: () => T): T {
  process.env.TZ = tz;
  return fn();
}

const fr = (now?: () => Date) => makeFormatters("fr", dictionaries.fr, now);
const en = (now?: () => Date) => makeFormatters("en", dictionaries.en, now);

describe("localeTag", () => {
  it.each([
    ["fr", "fr-FR"],
    ["en", "en-US"],
    ["de", "en-US"],
  ])("%s gives %s", (lang, tag) => expect(localeTag(lang)).toBe(tag));
});

describe("numbers", () => {
  it("groups digits and keeps at most three fraction digits in each language", () => {
    expect(fr().num(12345.5)).toBe("12\u202f345,5");
    expect(en().num(12345.5)).toBe("12,345.5");
    expect(en().num(0.12345)).toBe("0.123");
    expect(fr().num(0)).toBe("0");
    expect(en().num(-1234567)).toBe("-1,234,567");
  });
});

describe("dates", () => {
  it("writes full and short dates", () =>
    inZone("Europe/Paris", () => {
      expect(en().date("2026-03-05T10:00:00Z")).toBe("March 5, 2026");
      expect(fr().date("2026-03-05T10:00:00Z")).toBe("5 mars 2026");
      expect(en().shortDate("2026-03-05T10:00:00Z")).toBe("Mar 5");
      expect(fr().shortDate("2026-03-05T10:00:00Z")).toBe("5 mars");
      expect(fr().shortDate("2026-01-05T10:00:00Z")).toBe("5 janv.");
    }));

  it("shows the local day of an instant near midnight", () => {
    // 23:30 UTC is already the next day in Paris
    expect(inZone("Europe/Paris", () => en().shortDate("2026-03-05T23:30:00Z"))).toBe("Mar 6");
    expect(inZone("UTC", () => en().shortDate("2026-03-05T23:30:00Z"))).toBe("Mar 5");
  });

  const zones = Array.from({ length: 23 }, (_, i) => i - 11).map((h) => (h === 0 ? "Etc/GMT" : `Etc/GMT${h > 0 ? "-" : "+"}${Math.abs(h)}`));
  it.each(zones)("labels 2026-03-05 as that day in %s", (tz) =>
    inZone(tz, () => {
      expect(en().dayLabel("2026-03-05")).toBe("Mar 5");
      expect(fr().dayLabel("2026-03-05")).toBe("5 mars");
    }));
});

describe("when", () => {
  const at = (iso: string) => () => new Date(iso);

  it("names today, tomorrow and other days with the time", () =>
    inZone("Europe/Paris", () => {
      const now = at("2026-03-10T23:50:00+01:00");
      expect(en(now).when("2026-03-11T00:30:00+01:00")).toBe("tomorrow at 12:30 AM");
      expect(fr(now).when("2026-03-11T00:30:00+01:00")).toBe("demain à 00:30");
      expect(en(now).when("2026-03-10T14:05:00+01:00")).toBe("today at 02:05 PM");
      expect(fr(now).when("2026-03-10T14:05:00+01:00")).toBe("aujourd'hui à 14:05");
      expect(en(now).when("2026-03-09T09:00:00+01:00")).toBe("on Mar 9 at 09:00 AM");
      expect(fr(now).when("2026-03-09T09:00:00+01:00")).toBe("le 9 mars à 09:00");
      expect(fr(now).when("2026-03-14T09:00:00+01:00")).toBe("le 14 mars à 09:00");
    }));

  it("counts calendar days across a daylight-saving change", () =>
    inZone("Europe/Paris", () => {
      // the night of 28 to 29 March 2026 has 23 hours in Paris
      const now = at("2026-03-28T23:50:00+01:00");
      expect(en(now).when("2026-03-29T10:00:00+02:00")).toBe("tomorrow at 10:00 AM");
      const autumn = at("2026-10-24T23:50:00+02:00");
      expect(en(autumn).when("2026-10-25T23:30:00+01:00")).toBe("tomorrow at 11:30 PM");
    }));
});

describe("an instant that does not parse", () => {
  const invalid = String(new Date(NaN));
  it.each(["", "not a date", "2026-13-45", NaN, undefined as unknown as string])("%j gives the platform's invalid-date text", (v) => {
    for (const f of [en(), fr()]) {
      expect([f.date(v), f.shortDate(v), f.when(v)]).toEqual([invalid, invalid, invalid]);
    }
    expect(en().dayLabel("2026-02-30x")).toBe(invalid);
  });
});

describe("country", () => {
  it("names a region in each language", () => {
    expect(en().country("DE")).toBe("Germany");
    expect(fr().country("DE")).toBe("Allemagne");
  });

  it.each(["", null, undefined])("gives the unknown text for %j", (code) => {
    expect(en().country(code)).toBe("Unknown");
    expect(fr().country(code)).toBe("Inconnu");
  });

  it.each(["AA", "QZ", "abc!", "1"])("gives the code %j unchanged when the locale has no name for it", (code) => {
    expect(en().country(code)).toBe(code);
    expect(fr().country(code)).toBe(code);
  });
});
