// The dashboard's pictograms: one filled outline each on a 24 by 24 grid,
// drawn in the surrounding text colour so they follow theme and state.

export type IconName =
  "overview" | "qr" | "stats" | "sites" | "card" | "profile" | "plus" | "search" | "more" | "external" | "updown" | "check" | "alert" | "close" | "download" | "copy" | "logout" | "plug" | "palette" | "image" | "users" | "sun" | "moon" | "contrast" | "sidebar" | "back" | "arrow" | "globe";

// Subpaths drawn the other way round cut holes under the non-zero fill rule.
export const iconPaths: Readonly<Record<IconName, string>> = {
  overview:
    "M3 13h8V3H3v10Zm0 8h8v-6H3v6Zm10 0h8V11h-8v10Zm0-18v6h8V3h-8Z",
  qr:
    "M3 3h7v7H3V3Zm2 2v3h3V5H5Zm9-2h7v7h-7V3Zm2 2v3h3V5h-3ZM3 14h7v7H3v-7Zm2 2v3h3v-3H5Zm9-2h2v2h-2v-2Zm2 2h2v2h-2v-2Zm2-2h3v2h-3v-2Zm-4 4h2v3h-2v-3Zm4 0h3v3h-3v-3Z",
  stats:
    "M4 20V10h3v10H4Zm6.5 0V4h3v16h-3ZM17 20v-7h3v7h-3Z",
  sites:
    "M12 2A26 26 0 0 1 13.55 7.2L10.45 7.2A26 26 0 0 1 12 2ZM13.8 8.8A26 26 0 0 1 13.8 15.2L10.2 15.2A26 26 0 0 1 10.2 8.8ZM13.55 16.8A26 26 0 0 1 12 22A26 26 0 0 1 10.45 16.8ZM12 2A10 10 0 0 1 20.77 7.2L15.18 7.2A14.5 14.5 0 0 0 12 2ZM15.64 8.8L21.47 8.8A10 10 0 0 1 21.47 15.2L15.64 15.2A14.5 14.5 0 0 0 15.64 8.8ZM15.18 16.8L20.77 16.8A10 10 0 0 1 12 22A14.5 14.5 0 0 0 15.18 16.8ZM12 2A10 10 0 0 0 3.23 7.2L8.82 7.2A14.5 14.5 0 0 1 12 2ZM8.36 8.8L2.53 8.8A10 10 0 0 0 2.53 15.2L8.36 15.2A14.5 14.5 0 0 1 8.36 8.8ZM8.82 16.8L3.23 16.8A10 10 0 0 0 12 22A14.5 14.5 0 0 1 8.82 16.8Z",
  card:
    "M3 6a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6Zm2 0v2h14V6H5Zm0 5v7h14v-7H5Zm2 4h4v2H7v-2Z",
  profile:
    "M12 12a5 5 0 1 0 0-10 5 5 0 0 0 0 10Zm0 2c-4.4 0-8 2.2-8 5v3h16v-3c0-2.8-3.6-5-8-5Z",
  plus:
    "M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6V5Z",
  search:
    "M10 4a6 6 0 1 0 3.7 10.7l4.3 4.3 1.4-1.4-4.3-4.3A6 6 0 0 0 10 4Zm0 2a4 4 0 1 1 0 8 4 4 0 0 1 0-8Z",
  more:
    "M6 10.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3Zm6 0a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3Zm6 0a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3Z",
  external:
    "M14 4h6v6h-2V7.4l-7.3 7.3-1.4-1.4L16.6 6H14V4ZM5 6h6v2H6v10h10v-5h2v6a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1Z",
  updown:
    "M12 5.8 8.4 9.4 7 8l5-5 5 5-1.4 1.4L12 5.8Zm0 12.4 3.6-3.6L17 16l-5 5-5-5 1.4-1.4 3.6 3.6Z",
  check:
    "M9.5 16.2 5.3 12l-1.4 1.4 5.6 5.6L20.1 8.4 18.7 7l-9.2 9.2Z",
  alert:
    "M11 7h2v6h-2V7Zm0 8h2v2h-2v-2Zm1-13a10 10 0 1 0 0 20 10 10 0 0 0 0-20Z",
  close:
    "M6.4 5 5 6.4 10.6 12 5 17.6 6.4 19l5.6-5.6 5.6 5.6 1.4-1.4-5.6-5.6L19 6.4 17.6 5 12 10.6 6.4 5Z",
  download:
    "M11 4h2v8.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3V4ZM5 18h14v2H5v-2Z",
  copy:
    "M8 3h11a2 2 0 0 1 2 2v11h-2V5H8V3Zm-3 4h10a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V9a2 2 0 0 1 2-2Zm0 2v10h10V9H5Z",
  logout:
    "M10 3h9a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-9v-2h9V5h-9V3Zm1.6 4.4L13 6l6 6-6 6-1.4-1.4 3.6-3.6H3v-2h12.2l-3.6-3.6Z",
  plug:
    "M9 2h2v5h2V2h2v5h2v4a5 5 0 0 1-4 4.9V19a3 3 0 0 1-3 3H7v-2h3a1 1 0 0 0 1-1v-3.1A5 5 0 0 1 7 11V7h2V2Z",
  palette:
    "M21.7 14.43A10 10 0 1 0 14.43 21.7A5.2 5.2 0 0 1 21.7 14.43ZM6.5 10A1.5 1.5 0 1 1 6.5 13A1.5 1.5 0 1 1 6.5 10ZM9.5 6A1.5 1.5 0 1 1 9.5 9A1.5 1.5 0 1 1 9.5 6ZM14.5 6A1.5 1.5 0 1 1 14.5 9A1.5 1.5 0 1 1 14.5 6ZM17.5 10A1.5 1.5 0 1 1 17.5 13A1.5 1.5 0 1 1 17.5 10Z",
  image:
    "M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2Zm0 2v10.6l3.5-3.5 3 3 4.5-5.6L19 13V5H5Zm3.5 1a2 2 0 1 1 0 4 2 2 0 0 1 0-4Z",
  users:
    "M9 4a4 4 0 1 0 0 8 4 4 0 0 0 0-8ZM1 20v-1c0-3.3 3.6-6 8-6s8 2.7 8 6v1H1ZM16.5 4.8a3.2 3.2 0 1 1 0 6.4 3.2 3.2 0 0 1 0-6.4ZM17.6 13.1c3 .5 5.4 2.5 5.4 4.9v2h-4v-1c0-2.3-.5-4.3-1.4-5.9Z",
  sun:
    "M12 7A5 5 0 1 1 12 17A5 5 0 1 1 12 7ZM11 5L11 2L13 2L13 5ZM16.24 6.34L18.36 4.22L19.78 5.64L17.66 7.76ZM19 11L22 11L22 13L19 13ZM17.66 16.24L19.78 18.36L18.36 19.78L16.24 17.66ZM13 19L13 22L11 22L11 19ZM7.76 17.66L5.64 19.78L4.22 18.36L6.34 16.24ZM5 13L2 13L2 11L5 11ZM6.34 7.76L4.22 5.64L5.64 4.22L7.76 6.34Z",
  moon:
    "M12.3 3a9 9 0 1 0 8.7 11.3A7 7 0 0 1 12.3 3Z",
  contrast:
    "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20Zm0 2v16a8 8 0 0 1 0-16Z",
  sidebar:
    "M4 4h16a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2Zm0 2v12h4V6H4Zm6 0v12h10V6H10Z",
  back:
    "M10.8 5.3 4.1 12l6.7 6.7 1.4-1.4L7.9 13H20v-2H7.9l4.3-4.3-1.4-1.4Z",
  arrow:
    "M13.2 5.3 19.9 12l-6.7 6.7-1.4-1.4 4.3-4.3H4v-2h12.1l-4.3-4.3 1.4-1.4Z",
  globe:
    "M12 2A10 10 0 0 0 2.03 11.2L5.23 11.2A10.75 10.75 0 0 1 12 2ZM2.03 12.8A10 10 0 0 0 12 22A10.75 10.75 0 0 1 5.23 12.8ZM11.2 2.61A12.22 12.22 0 0 0 6.83 11.2L11.2 11.2ZM6.83 12.8A12.22 12.22 0 0 0 11.2 21.39L11.2 12.8ZM12 2A10 10 0 0 1 21.97 11.2L18.77 11.2A10.75 10.75 0 0 0 12 2ZM21.97 12.8A10 10 0 0 1 12 22A10.75 10.75 0 0 0 18.77 12.8ZM12.8 2.61A12.22 12.22 0 0 1 17.17 11.2L12.8 11.2ZM17.17 12.8A12.22 12.22 0 0 1 12.8 21.39L12.8 12.8Z",
};

export function Icon({ name, size = 18 }: { name: IconName | string; size?: number }) {
  const d = Object.prototype.hasOwnProperty.call(iconPaths, name) ? iconPaths[name as IconName] : "";
  return (
    <svg class="qd-icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path fill="currentColor" d={d} />
    </svg>
  );
}
