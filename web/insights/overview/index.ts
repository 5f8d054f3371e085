import "./overview.css";

export { OverviewPage, siteName, topCodes, type TopCode } from "./OverviewPage";
