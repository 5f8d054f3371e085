import { dictionaries, groupEntry, nbsp, type Dictionary, type Lang } from "./index";

const langs: Lang[] = ["fr", "en"];
const NBSP = "\u00a0";
const NARROW_NBSP = "\u202f";

// The keys in the order the screens are listed, each once.
const expectedKeys = [
  "unknown", "today", "tomorrow", "at",
  "nav", "menu", "newQr", "sideNarrow", "sideWiden", "hostedName", "sessionInMemory",
  "signOut", "spaces", "workspace", "spacesNotLoaded", "appearance", "themes", "language", "langAuto", "addSite", "sharedWithMe", "roles",
  "retry", "saving", "site", "noSitesTitle", "noSitesText", "setupTitle", "setupText", "openDesigner", "domainTitle",
  "domainText", "domainOther", "domainSave", "domainSaved", "connectSite", "domainNeededTitle", "domainNeededEditor",
  "errors",
  "close", "saveFileTitle",
  "styleTemplates", "studioTemplates", "studioShapes", "studioTemplatesHint", "studioOwnColors", "studioDropLogo",
  "studioSaveHint", "styleCustom", "styleColors", "colorModules", "colorCorners", "colorBackground", "transparent",
  "presets", "dotShape", "cornerShape", "shapes", "logo", "noLogo", "logoHint", "saveAsTemplate", "templateName",
  "templateNamePh",
  "cancel", "delete", "edit", "copy", "copied", "kpiScans30", "kpiActive", "kpiScansTotal", "qrTitle", "qrText",
  "dragOut", "search", "filterAll", "filterActive", "filterInactive", "filterDrafts", "filterArchived", "colScans",
  "colStatus", "noQr", "noMatch", "draft", "archived", "publish", "archive", "restore", "downloadPng", "downloadSvg",
  "viewStats", "deleteTitle", "deleteText", "activated", "deactivated", "deleted", "archivedDone", "restoredDone",
  "publishedDone",
  "useCopied", "livePreview", "toCreate", "toSave", "created", "updated", "editorNew", "editorEdit", "fieldName",
  "fieldNamePh", "fieldDestination", "fieldDestinationHint", "fieldSlug", "fieldSlugHint", "fieldCategory",
  "fieldCategoryPh", "fieldActive", "utmTitle", "utmHint", "utmSource", "utmMedium", "utmCampaign", "studioReadable",
  "studioBackdrop", "backdropWhite", "readability", "previewAlt", "createAndPublish", "saveAndPublish",
  "readyTitle", "readyDrag", "readyText", "createAnother", "done",
  "vsPrevious", "uniqueCount", "heatTitle", "heatHint", "heatCell", "weekdays", "weekdaysShort",
  "hello", "helloAnon", "overviewText", "kpiSites", "scansChart", "topQr", "topEmpty", "quickNew", "quickStats",
  "noScans", "last30",
  "colQr", "statsTitle", "period7", "periodLabel", "kpiScans", "kpiUnique", "kpiPerPerson", "kpiPerPersonHint",
  "kpiBestMoment", "localTime", "allTime", "places", "regions", "cities", "tech", "systems", "browsers", "languages",
  "osNames", "browserNames", "campaigns", "groupCampaign", "groupSource", "groupMedium", "groupCategory", "noUtm",
  "noCategory", "codesCount", "campaignsEmpty", "campaignsHint", "exportScans", "exportDetails", "colPeriod",
  "colTrend", "statsText", "allQr", "period30", "period90", "period365", "kpiPerDay", "countries", "devices", "byQr",
  "mobile", "tablet", "desktop", "exportCsv", "countingOff", "total",
  "hostedLabel", "hostedAddress", "domainLabel", "sitesTitle", "connected", "disconnected", "publishedOn",
  "neverPublished", "countScans", "countScansHint", "disconnect", "disconnectTitle", "disconnectText",
  "disconnectedDone", "members", "membersTitle", "roleLabel", "roleHelp", "invite", "inviteEmailPh", "memberAdded",
  "memberRemoved", "roleChanged", "removeMember", "leaveSite", "leftSite", "addedBy", "you", "noMembers", "sharedBy",
  "profileTitle", "email", "memberSince", "lastLogin", "sessions", "signOutAll", "exportTitle", "exportText",
  "exportButton", "deleteAccountTitle", "deleteAccountText", "deleteAccountButton", "deleteAccountConfirm",
  "dangerZone",
  "intTitle", "intText", "intWebflowSites", "intWebflowNote", "intManageSites", "intNotConnected", "intConnections",
  "intInstall", "intConnectedOn", "intLastUsed", "intThisApp", "intDisconnect", "intDisconnected", "intConfirmTitle",
  "intConfirmText", "intConfirmSelf", "intLegacyTitle", "intLegacyText",
];

const expectedGroups: Record<string, string[]> = {
  nav: ["overview", "qrcodes", "stats", "sites", "integrations", "profile"],
  themes: ["auto", "light", "dark"],
  roles: ["owner", "admin", "editor"],
  errors: [
    "default", "network_error", "invalid_email", "too_many_requests", "confirm_email", "signed_out", "not_connected",
    "reconnect_required", "slug_taken", "invalid_slug", "invalid_name", "invalid_destination",
    "invalid_destination_url", "create_failed", "logo_format", "logo_too_large", "too_many_logos", "invalid_library",
    "invalid_url", "invalid_domain", "collection_missing",
  ],
  shapes: ["square", "rounded", "dots", "diamond", "circle"],
  readability: ["inverted", "lowContrast", "transparent"],
  osNames: ["ios", "android", "windows", "macos", "linux", "chromeos", "other"],
  browserNames: [
    "safari", "chrome", "samsung", "firefox", "edge", "opera", "instagram", "facebook", "tiktok", "snapchat",
    "linkedin", "other-app", "other",
  ],
};

type Kind = "text" | "list" | "function" | "group";

function kindOf(value: unknown): Kind {
  if (typeof value === "string") return "text";
  if (typeof value === "function") return "function";
  if (Array.isArray(value)) return "list";
  if (value !== null && typeof value === "object") return "group";
  throw new Error("unexpected entry " + String(value));
}

function entries(d: Dictionary): [string, unknown][] {
  return Object.entries(d);
}

// Sample arguments: counts for the functions that pick a plural, texts for
// the others. The texts carry no space so that a stray one shows up.
const countFunctions = new Set(["codesCount", "intWebflowSites", "intConnections", "intLegacyText"]);

function callWithSamples(key: string, fn: (...args: never[]) => string): string[] {
  if (countFunctions.has(key)) return [0, 1, 2, 12].map((n) => (fn as (n: number) => string)(n));
  const args = Array.from({ length: fn.length }, (_, i) => "Arg" + i);
  return [(fn as (...a: string[]) => string)(...args)];
}

/** Every text a dictionary can produce, with where it came from. */
function allTexts(d: Dictionary): { where: string; text: string }[] {
  const out: { where: string; text: string }[] = [];
  for (const [key, value] of entries(d)) {
    switch (kindOf(value)) {
      case "text":
        out.push({ where: key, text: value as string });
        break;
      case "list":
        (value as string[]).forEach((text, i) => out.push({ where: `${key}[${i}]`, text }));
        break;
      case "group":
        for (const [sub, text] of Object.entries(value as Record<string, string>)) out.push({ where: `${key}.${sub}`, text });
        break;
      case "function":
        for (const text of callWithSamples(key, value as (...args: never[]) => string)) out.push({ where: `${key}()`, text });
        break;
    }
  }
  return out;
}

describe("structure", () => {
  it.each(langs)("%s lists the 264 keys in the expected order", (lang) => {
    expect(Object.keys(dictionaries[lang])).toEqual(expectedKeys);
  });

  it("both languages have the same keys in the same order", () => {
    expect(Object.keys(dictionaries.fr)).toEqual(Object.keys(dictionaries.en));
  });

  it.each(langs)("%s has 234 texts, 2 lists, 20 text functions and 8 groups", (lang) => {
    const counts: Record<Kind, number> = { text: 0, list: 0, function: 0, group: 0 };
    for (const [, value] of entries(dictionaries[lang])) counts[kindOf(value)]++;
    expect(counts).toEqual({ text: 234, list: 2, function: 20, group: 8 });
  });

  it("every key has the same kind in both languages", () => {
    const mismatches = expectedKeys.filter(
      (key) =>
        kindOf(dictionaries.fr[key as keyof Dictionary]) !== kindOf(dictionaries.en[key as keyof Dictionary]) ||
        typeof dictionaries.fr[key as keyof Dictionary] !== typeof dictionaries.en[key as keyof Dictionary],
    );
    expect(mismatches).toEqual([]);
  });

  it.each(langs)("%s text functions take one argument, except at (two) and heatCell (three)", (lang) => {
    const arity: Record<string, number> = {};
    for (const [key, value] of entries(dictionaries[lang])) {
      if (typeof value === "function") arity[key] = value.length;
    }
    const byArity = (n: number) => Object.keys(arity).filter((k) => arity[k] === n);
    expect(byArity(1)).toHaveLength(18);
    expect(byArity(2)).toEqual(["at"]);
    expect(byArity(3)).toEqual(["heatCell"]);
  });

  it.each(Object.keys(expectedGroups))("group %s has the same sub-keys in both languages", (group) => {
    for (const lang of langs) {
      const value = dictionaries[lang][group as keyof Dictionary] as Record<string, unknown>;
      expect(Object.keys(value)).toEqual(expectedGroups[group]);
      for (const text of Object.values(value)) expect(typeof text).toBe("string");
    }
  });

  it.each(langs)("%s weekday lists hold seven names each, Monday first", (lang) => {
    const d = dictionaries[lang];
    expect(d.weekdays).toHaveLength(7);
    expect(d.weekdaysShort).toHaveLength(7);
    expect(d.weekdays[0]).toBe(lang === "fr" ? "Lundi" : "Monday");
    expect(d.weekdaysShort[6]).toBe(lang === "fr" ? "Dim" : "Sun");
    // Each short name is the start of its full name.
    d.weekdays.forEach((day, i) => expect(day.startsWith(d.weekdaysShort[i])).toBe(true));
  });

  it("the dictionaries cannot be changed at run time", () => {
    expect(() => {
      (dictionaries.en as { cancel: string }).cancel = "x";
    }).toThrow(TypeError);
    expect(() => {
      (dictionaries.fr.errors as Record<string, string>).default = "x";
    }).toThrow(TypeError);
    expect(dictionaries.en.cancel).toBe("Cancel");
  });
});

describe("typography", () => {
  // The only French texts with a no-break space, and how many each holds.
  const nbspPlaces: [string, string, number][] = [
    ["deleteTitle", dictionaries.fr.deleteTitle("Menu"), 3],
    ["logoHint", dictionaries.fr.logoHint, 1],
    ["readability.inverted", dictionaries.fr.readability.inverted, 1],
    ["readability.lowContrast", dictionaries.fr.readability.lowContrast, 1],
    ["readability.transparent", dictionaries.fr.readability.transparent, 1],
  ];

  it.each(nbspPlaces)("French %s holds its no-break spaces", (_key, text, count) => {
    expect(text.split(NBSP).length - 1).toBe(count);
  });

  it("the no-break spaces sit exactly where the French rules put them", () => {
    expect(dictionaries.fr.logoHint).toContain("2" + NBSP + "Mo");
    for (const text of Object.values(dictionaries.fr.readability)) {
      expect(text).toMatch(new RegExp("\\S" + NBSP + ": "));
      expect(text).not.toContain(" :");
    }
    expect(nbsp).toBe(NBSP);
  });

  it("no other text of either language holds a no-break space", () => {
    const allowed = new Set(["deleteTitle()", "logoHint", "readability.inverted", "readability.lowContrast", "readability.transparent"]);
    const offenders = [
      ...allTexts(dictionaries.fr).filter((e) => !allowed.has(e.where)),
      ...allTexts(dictionaries.en),
    ].filter((e) => e.text.includes(NBSP) || e.text.includes(NARROW_NBSP));
    expect(offenders).toEqual([]);
  });

  it.each(langs)("%s uses the ellipsis character, never three dots", (lang) => {
    const offenders = allTexts(dictionaries[lang]).filter((e) => e.text.includes("..."));
    expect(offenders).toEqual([]);
    expect(dictionaries[lang].domainOther.endsWith("…")).toBe(true);
    expect(dictionaries[lang].saving.endsWith("…")).toBe(true);
    expect(dictionaries[lang].errors.invalid_url).toContain("(https://…)");
  });

  it.each(langs)("%s quotes with guillemets or curly quotes, never straight double quotes", (lang) => {
    const offenders = allTexts(dictionaries[lang]).filter((e) => e.text.includes('"'));
    expect(offenders).toEqual([]);
  });

  it.each(langs)("%s texts are not empty and have no stray spaces", (lang) => {
    const offenders = allTexts(dictionaries[lang]).filter(
      (e) => e.text.length === 0 || e.text !== e.text.trim() || / {2}/.test(e.text),
    );
    expect(offenders).toEqual([]);
  });

  it("middle dots separate parts with a space on each side", () => {
    expect(dictionaries.en.kpiScans30).toBe("Scans · 30 days");
    expect(dictionaries.fr.kpiScans30).toBe("Scans · 30 jours");
    expect(dictionaries.en.membersTitle("Acme")).toBe("Members · Acme");
    expect(dictionaries.fr.intConnections(2)).toBe("Connecté · 2 appareils");
  });
});

describe("text functions", () => {
  it("deleteTitle wraps the name in guillemets (French) or curly quotes (English)", () => {
    expect(dictionaries.fr.deleteTitle("Menu été")).toBe(`Supprimer «${NBSP}Menu été${NBSP}»${NBSP}?`);
    expect(dictionaries.en.deleteTitle("Summer menu")).toBe("Delete “Summer menu”?");
    // No ordinary space touches the name in French.
    expect(dictionaries.fr.deleteTitle("X")).not.toMatch(/« | »| \?/);
  });

  it.each([
    ["fr", "Lundi", "9 h", "1", "Lundi, 9 h : 1 scans"],
    ["fr", "Dimanche", "18 h", "1 234", "Dimanche, 18 h : 1 234 scans"],
    ["en", "Monday", "9 am", "1", "Monday, 9 am: 1 scans"],
    ["en", "Sunday", "6 pm", "0", "Sunday, 6 pm: 0 scans"],
  ] as const)("heatCell in %s: %s, %s, %s", (lang, day, hour, count, expected) => {
    expect(dictionaries[lang].heatCell(day, hour, count)).toBe(expected);
  });

  it("intConfirmTitle puts a plain space before the French question mark only", () => {
    expect(dictionaries.fr.intConfirmTitle("Pelmora Mac & Windows")).toBe("Déconnecter Pelmora Mac & Windows ?");
    expect(dictionaries.en.intConfirmTitle("Pelmora Mac & Windows")).toBe("Disconnect Pelmora Mac & Windows?");
  });

  // The plural ending comes only above 1: 0 and 1 are singular.
  it.each([
    ["fr", "codesCount", 0, "0 QR code"],
    ["fr", "codesCount", 1, "1 QR code"],
    ["fr", "codesCount", 2, "2 QR codes"],
    ["en", "codesCount", 0, "0 QR code"],
    ["en", "codesCount", 1, "1 QR code"],
    ["en", "codesCount", 2, "2 QR codes"],
    ["fr", "intWebflowSites", 0, "0 site relié"],
    ["fr", "intWebflowSites", 1, "1 site relié"],
    ["fr", "intWebflowSites", 2, "2 sites reliés"],
    ["en", "intWebflowSites", 0, "0 site connected"],
    ["en", "intWebflowSites", 1, "1 site connected"],
    ["en", "intWebflowSites", 2, "2 sites connected"],
    ["fr", "intConnections", 0, "Connecté · 0 appareil"],
    ["fr", "intConnections", 1, "Connecté · 1 appareil"],
    ["fr", "intConnections", 2, "Connecté · 2 appareils"],
    ["en", "intConnections", 0, "Connected · 0 device"],
    ["en", "intConnections", 1, "Connected · 1 device"],
    ["en", "intConnections", 2, "Connected · 2 devices"],
    ["fr", "intLegacyText", 0, "0 connexion d'app d'avant cette page"],
    ["fr", "intLegacyText", 1, "1 connexion d'app d'avant cette page"],
    ["fr", "intLegacyText", 2, "2 connexions d'app d'avant cette page"],
    ["en", "intLegacyText", 0, "0 app connection from before this page"],
    ["en", "intLegacyText", 1, "1 app connection from before this page"],
    ["en", "intLegacyText", 2, "2 app connections from before this page"],
  ] as const)("%s %s(%d)", (lang, key, count, expected) => {
    expect(dictionaries[lang][key](count)).toBe(expected);
  });

  it.each([
    ["fr", (d: Dictionary) => d.at("aujourd'hui", "14:05"), "aujourd'hui à 14:05"],
    ["en", (d: Dictionary) => d.at("on Mar 5", "02:05 PM"), "on Mar 5 at 02:05 PM"],
    ["fr", (d: Dictionary) => d.hello("Ada"), "Bonjour Ada"],
    ["en", (d: Dictionary) => d.hello("Ada"), "Hello Ada"],
    ["fr", (d: Dictionary) => d.uniqueCount("12"), "dont 12 uniques"],
    ["en", (d: Dictionary) => d.uniqueCount("12"), "12 unique"],
    ["fr", (d: Dictionary) => d.allTime("1 234"), "1 234 depuis le début"],
    ["en", (d: Dictionary) => d.allTime("1,234"), "1,234 since the start"],
    ["fr", (d: Dictionary) => d.publishedOn("5 mars 2026"), "Publié le 5 mars 2026"],
    ["en", (d: Dictionary) => d.publishedOn("March 5, 2026"), "Published on March 5, 2026"],
    ["fr", (d: Dictionary) => d.sharedBy("Léa"), "Partagé par Léa"],
    ["en", (d: Dictionary) => d.addedBy("lea@example.com"), "Added by lea@example.com"],
    ["fr", (d: Dictionary) => d.memberAdded("a@b.fr"), "a@b.fr a été ajouté. Un e-mail l'invite à se connecter."],
    ["en", (d: Dictionary) => d.intDisconnected("Figma"), "Figma is disconnected"],
    ["fr", (d: Dictionary) => d.intLastUsed("le 5 mars à 14:05"), "Dernière utilisation le 5 mars à 14:05"],
    ["en", (d: Dictionary) => d.intConnectedOn("today at 02:05 PM"), "Connected today at 02:05 PM"],
  ] as const)("%s function result %#", (lang, call, expected) => {
    expect(call(dictionaries[lang])).toBe(expected);
  });

  it("intConfirmText starts with the tool's name", () => {
    expect(dictionaries.fr.intConfirmText("Figma")).toMatch(/^Figma n'aura plus accès/);
    expect(dictionaries.en.intConfirmText("Figma")).toMatch(/^Figma will no longer reach/);
  });
});

describe("groupEntry", () => {
  it.each(langs)("%s: known keys give their text, unknown keys give nothing", (lang) => {
    const d = dictionaries[lang];
    expect(groupEntry(d.browserNames, "other-app")).toBe(lang === "fr" ? "Autre app" : "Other app");
    expect(groupEntry(d.osNames, "ios")).toBe("iOS");
    expect(groupEntry(d.osNames, "beos")).toBeUndefined();
    expect(groupEntry(d.errors, "download_failed")).toBeUndefined();
  });

  it.each(["constructor", "toString", "__proto__", "hasOwnProperty"])(
    "the key %s does not reach the object's prototype",
    (key) => {
      expect(groupEntry(dictionaries.en.errors, key)).toBeUndefined();
      expect(groupEntry(dictionaries.fr.browserNames, key)).toBeUndefined();
    },
  );
});
