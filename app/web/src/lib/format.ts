// The text formats that several views share, so that a size or a time reads
// the same everywhere, and the game's launch stages as the page names them.

export type Marks = Record<string, number>;

export function formatSeconds(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return "–";
  return `${(ms / 1000).toFixed(1)} s`;
}

// Decimal units throughout; a gigabyte and more stay in MB on purpose.
export function formatSize(bytes: number): string {
  if (bytes < 1_000_000) return `${Math.max(1, Math.round(bytes / 1000))} KB`;
  const mb = bytes / 1_000_000;
  return `${mb.toFixed(bytes < 10_000_000 ? 1 : 0)} MB`;
}

export function formatCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(count < 10_000_000 ? 1 : 0)}M`;
  if (count >= 1000) return `${(count / 1000).toFixed(count < 10_000 ? 1 : 0)}k`;
  return String(count);
}

export function relativeTime(atMs: number, nowMs: number = Date.now()): string {
  const s = Math.max(0, (nowMs - atMs) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  if (s < 86_400) return `${Math.round(s / 3600)}h ago`;
  const d = Math.round(s / 86_400);
  if (d === 1) return "yesterday";
  if (d < 14) return `${d} days ago`;
  if (d < 60) return `${Math.round(d / 7)} weeks ago`;
  const m = Math.round(d / 30);
  if (m < 24) return `${m} months ago`;
  return `${Math.round(d / 365)} years ago`;
}

export function lastPlayed(atMs: number | null | undefined, nowMs: number = Date.now()): string {
  if (!atMs) return "Never played";
  return `Last played ${relativeTime(atMs, nowMs)}`;
}

export function formatPlayTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || ms < 60_000) return "";
  const m = Math.round(ms / 60_000);
  if (m < 60) return m === 1 ? "1 minute" : `${m} minutes`;
  const h = Math.floor(m / 60);
  return h === 1 ? "1 hour" : `${h} hours`;
}

export function formatDate(atMs: number): string {
  return new Date(atMs).toLocaleString(undefined, {
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function plural(count: number, word: string, pluralWord: string = `${word}s`): string {
  return `${count} ${count === 1 ? word : pluralWord}`;
}

// As plural, with the count in its short form (4.1k): "1 download", "4.1k downloads".
export function countOf(count: number, word: string, pluralWord: string = `${word}s`): string {
  return `${formatCount(count)} ${count === 1 ? word : pluralWord}`;
}

export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function lastPathPart(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export const LAUNCH_STAGES: readonly { mark: string; label: string }[] = [
  { mark: "spawned", label: "Java" },
  { mark: "prelaunch", label: "Fabric" },
  { mark: "client_init", label: "Minecraft" },
  { mark: "load_done", label: "Resources" },
  { mark: "title_first_render", label: "Title screen" },
];

// `load_done` alone raises nothing: without `client_init` the count would jump a stage.
export function launchStage(marks: Marks | null | undefined): number {
  const m = marks ?? {};
  if ("title_first_render" in m) return 4;
  if ("client_init" in m) return 3;
  if ("prelaunch" in m) return 2;
  if ("spawned" in m) return 1;
  return 0;
}

// Without the in-game client only the process start is ever reported, so
// "Running" is all that can honestly be said after it; the same for a game
// known to run whose marks this page never saw (it started before the load).
export function launchStageText(marks: Marks | null | undefined, hasMarks: boolean, running = false): string {
  const m = marks ?? {};
  if ("title_first_render" in m) return "On the title screen";
  if (!hasMarks && "spawned" in m) return "Running";
  if ("load_done" in m) return "Opening the title screen";
  if ("client_init" in m) return "Loading resources";
  if ("prelaunch" in m) return "Starting Minecraft";
  if ("spawned" in m) return "Loading Fabric and mods";
  return running ? "Running" : "Checking files";
}

export function crystalStage(scales: readonly number[]): number {
  const m = Math.max(...scales);
  if (!(m > 0)) return 0;
  if (m < 0.45) return 1;
  if (m < 0.7) return 2;
  if (m < 1) return 3;
  return 4;
}
