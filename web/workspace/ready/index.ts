// The panel shown once a QR code is created.
export { ReadyPanel, dragThreshold, type ReadyPanelProps } from "./ReadyPanel";
