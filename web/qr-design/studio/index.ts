// The style studio and its companions.
export { StyleStudio, studioTabs, templateNameMax, logoAccept, cutTemplateName } from "./StyleStudio";
export type { StyleStudioProps, StudioTab } from "./StyleStudio";
export { ColorField } from "./ColorField";
export type { ColorFieldProps } from "./ColorField";
export { ModuleShapeIcon, CornerShapeIcon } from "./ShapeIcons";
export { TemplateThumb, useThumbnail, thumbnailCache, thumbnailSample, thumbnailKey } from "./thumbnails";
export type { ThumbnailEntry } from "./thumbnails";
export { ReadabilityBadge } from "./ReadabilityBadge";
