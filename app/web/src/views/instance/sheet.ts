// What the instance settings sheet shows for a record: its pages, the Fabric
// Loader choices, and the hints that follow the current values.
import type * as Records from "../../lib/host/records";

// The launcher's view of one instance, generated from its own declaration;
// past the keys named, a view the page holds may lack keys.
export type InstanceView = Pick<
  Records.InstanceView,
  | "id"
  | "name"
  | "minecraft"
  | "fabric_loader"
  | "tarnwick_client"
  | "client_available"
  | "java_version"
  | "java_path"
  | "memory_mb"
  | "fast_java"
  | "app_cds"
  | "window_mode"
  | "synced"
> &
  Partial<Records.InstanceView>;

export type SheetPage = "general" | "installation" | "java" | "window" | "syncing";

export const SHEET_GROUPS: readonly { title: string; pages: readonly { id: SheetPage; label: string }[] }[] = [
  {
    title: "Instance",
    pages: [
      { id: "general", label: "General" },
      { id: "installation", label: "Installation" },
    ],
  },
  {
    title: "Game",
    pages: [
      { id: "java", label: "Java and memory" },
      { id: "window", label: "Window" },
      { id: "syncing", label: "Syncing" },
    ],
  },
];

export const SYNCED_SETTINGS: readonly { id: string; title: string; hint: string }[] = [
  { id: "options", title: "Game settings", hint: "Video, sound, controls and key binds (options.txt)." },
  { id: "servers", title: "Multiplayer servers", hint: "The server list." },
  { id: "resourcepacks", title: "Resource packs", hint: "Packs added in one synced instance show up in the others." },
  { id: "commands", title: "Command history", hint: "Commands you typed in chat." },
  { id: "hotbars", title: "Saved creative hotbars", hint: "Hotbars saved in creative mode." },
];

export const GC_CHOICES: readonly { id: string; label: string }[] = [
  { id: "auto", label: "Automatic" },
  { id: "g1", label: "G1" },
  { id: "zgc", label: "ZGC" },
];

export const WINDOW_CHOICES: readonly { id: string; label: string }[] = [
  { id: "windowed", label: "Window" },
  { id: "fullscreen", label: "Fullscreen" },
  { id: "borderless", label: "Borderless fullscreen" },
];

// A record that never chose a collector runs the automatic one.
export function currentGc(gc: string | null | undefined): string {
  return gc ? gc : "auto";
}

export function gcHint(gc: string | null | undefined): string {
  const g = currentGc(gc);
  const text =
    g === "zgc"
      ? "ZGC cleans up memory in pauses under a millisecond, so fewer frames stutter. It uses a bit more memory and CPU, and average FPS can be a few percent lower."
      : g === "g1"
        ? "G1 with the official launcher's settings. Its clean-up pauses take 2 to 6 ms, which can show as a small stutter."
        : "Automatic uses G1 today, the collector the official launcher uses.";
  return `${text} Applies the next time you press Play.`;
}

export function windowHint(mode: string): string {
  if (mode === "borderless")
    return "A window without borders that covers the screen: switching to other apps is instant. F11 still switches to a normal window.";
  if (mode === "fullscreen") return "Exclusive fullscreen. Can give slightly lower input delay; switching apps is slower.";
  return "A normal window at 1280 × 720 the first time.";
}

// Borderless on the 1.x versions is drawn by the in-game client.
export function borderlessLocked(detail: Pick<InstanceView, "minecraft" | "tarnwick_client" | "client_available">): boolean {
  return detail.minecraft.startsWith("1.") && !(detail.tarnwick_client && detail.client_available);
}

export function javaMajor(version: string): number {
  const n = parseInt(version, 10);
  return Number.isFinite(n) ? n : 0;
}

export interface LoaderVersion {
  version: string;
  stable: boolean;
}

const UNSTABLE = /alpha|beta|rc|pre/i;

// The installed version always stays choosable, even when the list lacks it.
export function loaderOptions(installed: string, versions: readonly LoaderVersion[]): { version: string; label: string }[] {
  const options: { version: string; label: string }[] = [];
  if (!versions.some((v) => v.version === installed)) options.push({ version: installed, label: `${installed} (installed)` });
  const newest = versions.find((v) => v.stable)?.version;
  for (const v of versions) {
    let suffix = "";
    if (v.version === installed) suffix = " (installed)";
    else if (v.version === newest) suffix = " (newest)";
    else if (UNSTABLE.test(v.version)) suffix = " (beta)";
    options.push({ version: v.version, label: `${v.version}${suffix}` });
  }
  return options;
}

// The list runs newest first, so a choice after the installed one is older.
export function loaderAction(choice: string, installed: string, versions: readonly LoaderVersion[]): "Downgrade" | "Update" {
  const at = versions.findIndex((v) => v.version === choice);
  const installedAt = versions.findIndex((v) => v.version === installed);
  return at >= 0 && installedAt >= 0 && at > installedAt ? "Downgrade" : "Update";
}

export function repairNote(result: { files?: number; broken_mods?: string[] } | null | undefined): string {
  const broken = result?.broken_mods ?? [];
  if (broken.length)
    return `Game files checked and fixed. These mods are damaged and need to be installed again: ${broken.join(", ")}.`;
  return `All ${(result?.files ?? 0).toLocaleString()} game files checked; anything missing or damaged was downloaded again.`;
}
