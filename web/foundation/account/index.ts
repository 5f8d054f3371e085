export * from "./client";
export * from "./records";
export * from "./endpoints";
