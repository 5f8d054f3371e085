// The QR code design core: style model, renderer, exports and helpers.
export * from "./styleModel";
export * from "./renderer";
export * from "./exports";
export * from "./addresses";
export * from "./logo";
