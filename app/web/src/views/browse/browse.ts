// The browse view's fixed lists and the pager's numbers.
import type { ProjectVersionEntry } from "../../lib/host/records";

export type BrowseKind = "mod" | "resourcepack" | "shader" | "datapack" | "modpack";

export const KINDS: readonly { id: BrowseKind; label: string }[] = [
  { id: "mod", label: "Mods" },
  { id: "resourcepack", label: "Resource packs" },
  { id: "shader", label: "Shaders" },
  { id: "datapack", label: "Datapacks" },
  { id: "modpack", label: "Modpacks" },
];

export const SORTS: readonly { value: string; label: string }[] = [
  { value: "relevance", label: "Relevance" },
  { value: "downloads", label: "Downloads" },
  { value: "updated", label: "Recently updated" },
  { value: "newest", label: "Newest" },
];

// Categories that name a loader or a platform, not what a project is about.
export const LOADER_CATEGORIES: ReadonlySet<string> = new Set([
  "fabric",
  "forge",
  "neoforge",
  "quilt",
  "babric",
  "liteloader",
  "rift",
  "modloader",
  "risugami",
  "legacy-fabric",
  "ornithe",
  "bta-babric",
  "java-agent",
  "minecraft",
  "iris",
  "optifine",
  "canvas",
  "vanilla",
  "datapack",
]);

export const PAGE_SIZE = 20;
export const SEARCH_DELAY_MS = 280;

export function pageCount(totalHits: number): number {
  return Math.max(1, Math.ceil(totalHits / PAGE_SIZE));
}

// Page 1, the last page and every page within 2 of the current one, with one
// "…" for each run of pages left out.
export function pagerItems(current: number, count: number): (number | "…")[] {
  const items: (number | "…")[] = [];
  let last = 0;
  for (let n = 1; n <= count; n++) {
    if (n !== 1 && n !== count && Math.abs(n - current) > 2) continue;
    if (n - last > 1) items.push("…");
    items.push(n);
    last = n;
  }
  return items;
}

export function shownCategories(categories: readonly string[] | undefined): string[] {
  return (categories ?? []).filter((c) => !LOADER_CATEGORIES.has(c)).slice(0, 3);
}

export function versionLabel(v: ProjectVersionEntry): string {
  const type = v.version_type !== "release" ? ` (${v.version_type})` : "";
  return `${v.version_number}${type} · ${String(v.date_published ?? "").slice(0, 10)}`;
}
