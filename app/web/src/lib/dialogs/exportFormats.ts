// The export dialog's formats and the file name it suggests for the save
// dialog.

export type ExportFormat = "tarnwick" | "mrpack" | "curseforge" | "multimc" | "zip";

export const EXPORT_FORMATS: readonly { id: ExportFormat; title: string; extension: string; works: string }[] = [
  { id: "tarnwick", title: "Tarnwick pack", extension: "tarnwickpack", works: "Re-imports into Tarnwick Client with its settings" },
  { id: "mrpack", title: "Modrinth modpack", extension: "mrpack", works: "Modrinth App, Prism, ATLauncher, Lunar" },
  { id: "curseforge", title: "CurseForge modpack", extension: "zip", works: "CurseForge App, Prism, Lunar" },
  { id: "multimc", title: "MultiMC instance", extension: "zip", works: "MultiMC and Prism Launcher" },
  { id: "zip", title: "Minecraft folder", extension: "zip", works: "The raw game folder, works anywhere" },
];

export function formatOf(id: ExportFormat) {
  return EXPORT_FORMATS.find((f) => f.id === id) ?? EXPORT_FORMATS[0];
}

// Characters no file name on any common system may hold go; what is left
// is trimmed and marked with the format where two formats share ".zip".
export function suggestedFileName(instanceName: string, format: ExportFormat): string {
  const base = instanceName.replace(/[\\/:*?"<>|]/g, "").trim() || "instance";
  const mark = format === "curseforge" ? " (CurseForge)" : format === "multimc" ? " (MultiMC)" : "";
  return `${base}${mark}.${formatOf(format).extension}`;
}
