// The client applications of the service that a user can connect, in display
// order, and the drawings of their marks. The desktop client is always last.

export interface ToolMark {
  paths: readonly string[];
  viewBox: string;
}

export interface ConnectableTool {
  /** Matched against a connection's app. */
  id: string;
  name: string;
  mark?: string;
  /** Path of the tool's page on the web service. */
  page: string;
}

export const toolMarks: Readonly<Record<string, ToolMark>> = {
  figma: {
    viewBox: "0 0 24 24",
    paths: [
      "M8.5 2h3.5v6.5H8.5a3.25 3.25 0 0 1 0-6.5Z",
      "M12 2h3.5a3.25 3.25 0 0 1 0 6.5H12V2Z",
      "M8.5 8.5H12V15H8.5a3.25 3.25 0 0 1 0-6.5Z",
      "M15.5 8.5a3.25 3.25 0 1 1 0 6.5 3.25 3.25 0 0 1 0-6.5Z",
      "M8.5 15H12v3.25A3.25 3.25 0 1 1 8.5 15Z",
    ],
  },
  framer: {
    viewBox: "0 0 24 24",
    paths: ["M5 2h14v7h-7L5 2Z", "M5 9h7l7 7h-7v6l-7-7V9Z"],
  },
};

export const connectableTools: readonly ConnectableTool[] = [
  { id: "figma", name: "Pelmora for Figma", mark: "figma", page: "/figma" },
  { id: "framer", name: "Pelmora for Framer", mark: "framer", page: "/framer" },
  { id: "desktop", name: "Pelmora Mac & Windows", page: "/download" },
];

export const webflowMark =
  "M1.5 6h3.4l2.3 7.6L9.8 6h2.9l2.4 7.6L17.6 6H21l-4.2 12h-3.2L11.2 10.6 8.6 18H5.5L1.5 6Z";

export const desktopToolIcon = "M3 4h18v12H3Zm2 2v8h14V6ZM1 18h22v2H1Z";

export const legacyIcon = "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20Zm1 15h-2v-2h2v2Zm0-4h-2V7h2v6Z";

/** The tool's page on the service, under the French prefix for French users. */
export function toolPageUrl(base: string, page: string, lang: string): string {
  if (lang !== "fr") return base + page;
  if (page === "/") return base + "/fr";
  return base + "/fr" + (page === "/download" ? "/telecharger" : page);
}
