export { SitesPage } from "./SitesPage";
export { SiteCard } from "./SiteCard";
export { MembersDialog, siteTitle } from "./MembersDialog";
