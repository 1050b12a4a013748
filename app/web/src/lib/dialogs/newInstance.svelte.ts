// What the new-instance dialog keeps while it is closed: the frame mounts it
// only while open, yet the version list, the chosen version, the modpack
// and the search outlive it.
import type { FailureClass } from "../failure";
import { FALLBACK_MINECRAFT } from "../store.svelte";

export type Step = "start" | "create" | "modpack" | "file";
export type PresetId = "optimized" | "blank";

export interface VersionItem {
  id: string;
  release_time: string;
}

export interface PackHit {
  project_id: string;
  title: string;
  description?: string;
  icon_url?: string | null;
  downloads?: number;
  author?: string;
}

export const SEARCH_DELAY_MS = 300;

export class NewInstanceState {
  step = $state<Step>("start");
  versions = $state<VersionItem[]>([]);
  version = $state(FALLBACK_MINECRAFT);
  preset = $state<PresetId>("optimized");
  name = $state("");
  nameEdited = $state(false);
  error = $state<string | null>(null);
  // The kinds the launcher named for the failures here, beside their texts.
  failure = $state<FailureClass | null>(null);
  versionsFailure = $state<FailureClass | null>(null);
  searchFailure = $state<FailureClass | null>(null);
  // Why the version list could not be loaded; it stays while the list is empty.
  versionsError = $state<string | null>(null);
  creating = $state(false);
  query = $state("");
  packs = $state<PackHit[]>([]);
  // Why the last modpack search did not answer; the list then says nothing of being empty.
  searchError = $state<string | null>(null);
  searching = $state(false);
  startingPack = $state<string | null>(null);
  dropHover = $state(false);
  readingFile = $state(false);

  defaultName = $derived(this.preset === "optimized" ? `Optimized ${this.version}` : `Fabric ${this.version}`);
  effectiveName = $derived(this.nameEdited ? this.name : this.defaultName);

  // The version, the search text and the pack list stay for the next opening.
  reset(): void {
    this.step = "start";
    this.creating = false;
    this.error = null;
    this.failure = null;
    this.nameEdited = false;
    this.name = "";
    this.preset = "optimized";
    this.dropHover = false;
  }
}

export const kept = new NewInstanceState();
