export { AppShell, DashboardRoot, type PageTable, type ShellProps, type ShellVariant } from "./AppShell";
export { AccountMenu, accountDisplayName } from "./AccountMenu";
export { WorkspaceSwitcher, siteDisplayName } from "./WorkspaceSwitcher";
export * from "./appContext";
