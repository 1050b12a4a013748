// Outline icons on a 24-unit grid, drawn as path lists.
export const ICONS = {
  "layout-grid": ["M4 4h6v6H4z", "M14 4h6v6h-6z", "M4 14h6v6H4z", "M14 14h6v6h-6z"],
  compass: ["M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18z", "M15.5 8.5l-2 5-5 2 2-5z"],
  shirt: ["M8 3 3 6l2 5 3-1v11h8V10l3 1 2-5-5-3a4 4 0 0 1-8 0z"],
  palette: ["M12 3a9 9 0 0 0 0 18c1.5 0 2-1 2-2s-1-1.5-1-2.5 1-1.5 2-1.5h2a4 4 0 0 0 4-4c0-4.4-4-8-9-8z", "M7.5 11.5h.01", "M10 7.5h.01", "M15 7.5h.01"],
  images: ["M7 7h13v11H7z", "M4 4h13", "M4 4v11", "M7 15l4-4 3 3 2-2 4 4"],
  music: ["M9 18V5l11-2v13", "M6 21a3 3 0 1 0 0-6 3 3 0 1 0 0 6z", "M17 19a3 3 0 1 0 0-6 3 3 0 1 0 0 6z"],
  users: ["M9 11a4 4 0 1 0 0-8 4 4 0 1 0 0 8z", "M2 21v-1a6 6 0 0 1 12 0v1", "M16 3.5a4 4 0 0 1 0 7", "M18 14a6 6 0 0 1 4 6v1"],
  settings: ["M12 15a3 3 0 1 0 0-6 3 3 0 1 0 0 6z", "M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1 7 17M17 7l2.1-2.1"],
  plus: ["M12 5v14", "M5 12h14"],
  check: ["M20 6 9 17l-5-5"],
  x: ["M18 6 6 18", "M6 6l12 12"],
  square: ["M6 6h12v12H6z"],
  scroll: ["M8 3h10a2 2 0 0 1 2 2v12", "M8 3a2 2 0 0 0-2 2v14a2 2 0 0 0 4 0v-2h10v2a2 2 0 0 1-2 2H8", "M10 8h6", "M10 12h6"],
} as const;

export type IconName = keyof typeof ICONS;
