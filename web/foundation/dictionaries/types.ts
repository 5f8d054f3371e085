// Shape shared by the French and the English dictionary. Every entry is
// required in both, so a missing or mistyped key fails the type check.

export type Lang = "fr" | "en";

/** The tabs, as the navigation labels are keyed. */
export type NavKey = "overview" | "qrcodes" | "stats" | "sites" | "integrations" | "profile";
export type ThemeKey = "auto" | "light" | "dark";
export type RoleKey = "owner" | "admin" | "editor";
export type ShapeKey = "square" | "rounded" | "dots" | "diamond" | "circle";
export type ReadabilityKey = "inverted" | "lowContrast" | "transparent";
export type OsKey = "ios" | "android" | "windows" | "macos" | "linux" | "chromeos" | "other";
export type BrowserKey =
  | "safari"
  | "chrome"
  | "samsung"
  | "firefox"
  | "edge"
  | "opera"
  | "instagram"
  | "facebook"
  | "tiktok"
  | "snapchat"
  | "linkedin"
  | "other-app"
  | "other";

/** Error codes with a catalogue text; any other code shows `default`. */
export type ErrorCode =
  | "default"
  | "network_error"
  | "invalid_email"
  | "too_many_requests"
  | "confirm_email"
  | "signed_out"
  | "not_connected"
  | "reconnect_required"
  | "slug_taken"
  | "invalid_slug"
  | "invalid_name"
  | "invalid_destination"
  | "invalid_destination_url"
  | "create_failed"
  | "logo_format"
  | "logo_too_large"
  | "too_many_logos"
  | "invalid_library"
  | "invalid_url"
  | "invalid_domain"
  | "collection_missing";

type Group<K extends string> = { readonly [P in K]: string };

/** Seven names, Monday first. */
export type WeekdayList = readonly [string, string, string, string, string, string, string];

export interface Dictionary {
  // Formatters
  readonly unknown: string;
  readonly today: string;
  readonly tomorrow: string;
  readonly at: (day: string, time: string) => string;

  // Dashboard shell
  readonly nav: Group<NavKey>;
  readonly menu: string;
  readonly newQr: string;
  readonly sideNarrow: string;
  readonly sideWiden: string;
  readonly hostedName: string;
  /** Shown once after a sign-in on a desktop without a credential store. */
  readonly sessionInMemory: string;

  // Workspace switcher and account menu
  readonly signOut: string;
  readonly spaces: string;
  readonly workspace: string;
  readonly spacesNotLoaded: string;
  readonly appearance: string;
  readonly themes: Group<ThemeKey>;
  readonly language: string;
  readonly langAuto: string;
  readonly addSite: string;
  readonly sharedWithMe: string;
  readonly roles: Group<RoleKey>;

  // Site gate and domain chooser
  readonly retry: string;
  readonly saving: string;
  readonly site: string;
  readonly noSitesTitle: string;
  readonly noSitesText: string;
  readonly setupTitle: string;
  readonly setupText: string;
  readonly openDesigner: string;
  readonly domainTitle: string;
  readonly domainText: string;
  readonly domainOther: string;
  readonly domainSave: string;
  readonly domainSaved: string;
  readonly connectSite: string;
  readonly domainNeededTitle: string;
  readonly domainNeededEditor: string;
  readonly errors: Group<ErrorCode>;

  // Interface kit
  readonly close: string;
  /** The title of the system's save dialog. */
  readonly saveFileTitle: string;

  // Style studio
  readonly styleTemplates: string;
  readonly studioTemplates: string;
  readonly studioShapes: string;
  readonly studioTemplatesHint: string;
  readonly studioOwnColors: string;
  readonly studioDropLogo: string;
  readonly studioSaveHint: string;
  readonly styleCustom: string;
  readonly styleColors: string;
  readonly colorModules: string;
  readonly colorCorners: string;
  readonly colorBackground: string;
  readonly transparent: string;
  readonly presets: string;
  readonly dotShape: string;
  readonly cornerShape: string;
  readonly shapes: Group<ShapeKey>;
  readonly logo: string;
  readonly noLogo: string;
  readonly logoHint: string;
  readonly saveAsTemplate: string;
  readonly templateName: string;
  readonly templateNamePh: string;

  // QR codes list
  readonly cancel: string;
  readonly delete: string;
  readonly edit: string;
  readonly copy: string;
  readonly copied: string;
  readonly kpiScans30: string;
  readonly kpiActive: string;
  readonly kpiScansTotal: string;
  readonly qrTitle: string;
  readonly qrText: string;
  readonly dragOut: string;
  readonly search: string;
  readonly filterAll: string;
  readonly filterActive: string;
  readonly filterInactive: string;
  readonly filterDrafts: string;
  readonly filterArchived: string;
  readonly colScans: string;
  readonly colStatus: string;
  readonly noQr: string;
  readonly noMatch: string;
  readonly draft: string;
  readonly archived: string;
  readonly publish: string;
  readonly archive: string;
  readonly restore: string;
  readonly downloadPng: string;
  readonly downloadSvg: string;
  readonly viewStats: string;
  readonly deleteTitle: (name: string) => string;
  readonly deleteText: string;
  readonly activated: string;
  readonly deactivated: string;
  readonly deleted: string;
  readonly archivedDone: string;
  readonly restoredDone: string;
  readonly publishedDone: string;

  // QR code editor
  readonly useCopied: string;
  readonly livePreview: string;
  readonly toCreate: string;
  readonly toSave: string;
  readonly created: string;
  readonly updated: string;
  readonly editorNew: string;
  readonly editorEdit: string;
  readonly fieldName: string;
  readonly fieldNamePh: string;
  readonly fieldDestination: string;
  readonly fieldDestinationHint: string;
  readonly fieldSlug: string;
  readonly fieldSlugHint: string;
  readonly fieldCategory: string;
  readonly fieldCategoryPh: string;
  readonly fieldActive: string;
  readonly utmTitle: string;
  readonly utmHint: string;
  readonly utmSource: string;
  readonly utmMedium: string;
  readonly utmCampaign: string;
  readonly studioReadable: string;
  readonly studioBackdrop: string;
  readonly backdropWhite: string;
  readonly readability: Group<ReadabilityKey>;
  readonly previewAlt: string;
  readonly createAndPublish: string;
  readonly saveAndPublish: string;

  // Ready panel
  readonly readyTitle: string;
  readonly readyDrag: string;
  readonly readyText: string;
  readonly createAnother: string;
  readonly done: string;

  // Charts
  readonly vsPrevious: string;
  /** count: already formatted. */
  readonly uniqueCount: (count: string) => string;
  readonly heatTitle: string;
  readonly heatHint: string;
  /** day: a `weekdays` name; hour: the hour label; count: already formatted. */
  readonly heatCell: (day: string, hour: string, count: string) => string;
  readonly weekdays: WeekdayList;
  readonly weekdaysShort: WeekdayList;

  // Overview page
  readonly hello: (name: string) => string;
  readonly helloAnon: string;
  readonly overviewText: string;
  readonly kpiSites: string;
  readonly scansChart: string;
  readonly topQr: string;
  readonly topEmpty: string;
  readonly quickNew: string;
  readonly quickStats: string;
  readonly noScans: string;
  readonly last30: string;

  // Statistics page
  readonly colQr: string;
  readonly statsTitle: string;
  readonly period7: string;
  readonly periodLabel: string;
  readonly kpiScans: string;
  readonly kpiUnique: string;
  readonly kpiPerPerson: string;
  readonly kpiPerPersonHint: string;
  readonly kpiBestMoment: string;
  readonly localTime: string;
  /** total: already formatted. */
  readonly allTime: (total: string) => string;
  readonly places: string;
  readonly regions: string;
  readonly cities: string;
  readonly tech: string;
  readonly systems: string;
  readonly browsers: string;
  readonly languages: string;
  readonly osNames: Group<OsKey>;
  readonly browserNames: Group<BrowserKey>;
  readonly campaigns: string;
  readonly groupCampaign: string;
  readonly groupSource: string;
  readonly groupMedium: string;
  readonly groupCategory: string;
  readonly noUtm: string;
  readonly noCategory: string;
  /** count: the raw number, which picks the plural. */
  readonly codesCount: (count: number) => string;
  readonly campaignsEmpty: string;
  readonly campaignsHint: string;
  readonly exportScans: string;
  readonly exportDetails: string;
  readonly colPeriod: string;
  readonly colTrend: string;
  readonly statsText: string;
  readonly allQr: string;
  readonly period30: string;
  readonly period90: string;
  readonly period365: string;
  readonly kpiPerDay: string;
  readonly countries: string;
  readonly devices: string;
  readonly byQr: string;
  readonly mobile: string;
  readonly tablet: string;
  readonly desktop: string;
  readonly exportCsv: string;
  readonly countingOff: string;
  readonly total: string;

  // Sites page and members
  readonly hostedLabel: string;
  readonly hostedAddress: string;
  readonly domainLabel: string;
  readonly sitesTitle: string;
  readonly connected: string;
  readonly disconnected: string;
  /** date: already formatted. */
  readonly publishedOn: (date: string) => string;
  readonly neverPublished: string;
  readonly countScans: string;
  readonly countScansHint: string;
  readonly disconnect: string;
  readonly disconnectTitle: string;
  readonly disconnectText: string;
  readonly disconnectedDone: string;
  readonly members: string;
  readonly membersTitle: (site: string) => string;
  readonly roleLabel: string;
  readonly roleHelp: string;
  readonly invite: string;
  readonly inviteEmailPh: string;
  readonly memberAdded: (email: string) => string;
  readonly memberRemoved: string;
  readonly roleChanged: string;
  readonly removeMember: string;
  readonly leaveSite: string;
  readonly leftSite: string;
  readonly addedBy: (who: string) => string;
  readonly you: string;
  readonly noMembers: string;
  /** owner: the owner's name, empty when the site summary has none. */
  readonly sharedBy: (owner: string) => string;

  // Profile page
  readonly profileTitle: string;
  readonly email: string;
  readonly memberSince: string;
  readonly lastLogin: string;
  readonly sessions: string;
  readonly signOutAll: string;
  readonly exportTitle: string;
  readonly exportText: string;
  readonly exportButton: string;
  readonly deleteAccountTitle: string;
  readonly deleteAccountText: string;
  readonly deleteAccountButton: string;
  readonly deleteAccountConfirm: string;
  readonly dangerZone: string;

  // Connected tools page
  readonly intTitle: string;
  readonly intText: string;
  /** count: the raw number, which picks the plural. */
  readonly intWebflowSites: (count: number) => string;
  readonly intWebflowNote: string;
  readonly intManageSites: string;
  readonly intNotConnected: string;
  /** count: the raw number, which picks the plural. */
  readonly intConnections: (count: number) => string;
  readonly intInstall: string;
  /** time: the relative time from the `when` formatter. */
  readonly intConnectedOn: (time: string) => string;
  /** time: the relative time from the `when` formatter. */
  readonly intLastUsed: (time: string) => string;
  readonly intThisApp: string;
  readonly intDisconnect: string;
  readonly intDisconnected: (name: string) => string;
  readonly intConfirmTitle: (name: string) => string;
  readonly intConfirmText: (name: string) => string;
  readonly intConfirmSelf: string;
  readonly intLegacyTitle: string;
  /** count: the raw number, which picks the plural. */
  readonly intLegacyText: (count: number) => string;
}

/** The plural ending: only counts above 1 take it, so 0 and 1 stay singular. */
export function plural(count: number): string {
  return count > 1 ? "s" : "";
}

/** The no-break space of the French texts that call for one. */
export const nbsp = "\u00a0";
