// Site selection for single-site pages: the gate, the pages' picker and the domain form.
import "./site.css";

export { SiteGate } from "./SiteGate";
export type { SiteGateProps } from "./SiteGate";
export { SitePicker } from "./SitePicker";
export { DomainChooser } from "./DomainChooser";
export { AccountFailureCard, AccountRetryButton, NoSitesCard, useAccountFailure } from "./NoSitesCard";
