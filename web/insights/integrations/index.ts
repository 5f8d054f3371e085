export { IntegrationsPage, IntegrationMark } from "./IntegrationsPage";
export { connectableTools, toolMarks, toolPageUrl, webflowMark, desktopToolIcon } from "./tools";
export type { ConnectableTool, ToolMark } from "./tools";
