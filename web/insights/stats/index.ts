import "./stats.css";

export { StatsPage } from "./StatsPage";
export { SiteStats, bestMoment, languageName, perDay, perPerson, periods, placeRows, techRows } from "./SiteStats";
export { campaignGroups, codeChoices, codeRows, displayName, splitPlaceKey, type Grouping } from "./derive";
