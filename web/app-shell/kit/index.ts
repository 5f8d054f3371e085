// The interface kit: the small shared components and helpers of the dashboard.
import "./kit.css";

export { Avatar, Switch, Spinner, Card, EmptyState, Kpi, PageHeader, TabPanel } from "./basics";
export type { AvatarProps, SwitchProps, CardProps, EmptyStateProps, KpiProps, PageHeaderProps, TabPanelProps } from "./basics";
export { Skeleton, QrCardSkeleton, Skeletons, SkeletonPanel } from "./skeletons";
export type { SkeletonKind, SkeletonProps } from "./skeletons";
export { ConfirmModal, Modal, Sheet } from "./layers";
export type { ConfirmModalProps, ModalProps, SheetProps } from "./layers";
export { MenuButton, menuKeys, usePopover } from "./menu";
export { rovingKeys, rovingTabIndex, tabControls, tabId } from "../../foundation/roving";
export type { RovingAxis } from "../../foundation/roving";
export type { MenuItem, MenuButtonProps } from "./menu";
export { initials, firstCharacter, flagEmoji, displayUrl } from "./text";
