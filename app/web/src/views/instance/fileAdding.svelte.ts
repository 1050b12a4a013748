// Files added to an instance from the file dialog or a drop on the window:
// whether an add runs, whether files are held over the window, and what
// became of each added file.
import { api } from "../../lib/host/api";
import { pickFiles } from "../../lib/host/client";
import { watchFileDrops } from "../../lib/drops";
import { errorText, store } from "../../lib/store.svelte";
import type { AddFileResult } from "./AddResultsList.svelte";

const PACK_FILTER = [{ name: "Mods, resource packs and shader packs", extensions: ["jar", "zip"] }];

export class FileAdding {
  adding = $state(false);
  dragging = $state(false);
  results = $state<AddFileResult[] | null>(null);

  // `reload` shows the added files in the tab; `report` takes the add's
  // failure, and null when a new add clears it.
  constructor(
    private readonly id: () => string,
    private readonly reload: () => Promise<void> | void,
    private readonly report: (error: string | null) => void,
  ) {}

  async add(paths: string[]): Promise<void> {
    if (!paths.length) return;
    this.report(null);
    this.adding = true;
    try {
      this.results = await api.addFiles(this.id(), paths);
      await this.reload();
      void store.refresh();
    } catch (e) {
      this.report(errorText(e));
    } finally {
      this.adding = false;
    }
  }

  async choose(): Promise<void> {
    let paths: string[];
    try {
      paths = await pickFiles(PACK_FILTER, true);
    } catch (e) {
      this.report(errorText(e));
      return;
    }
    await this.add(paths);
  }

  // For onMount: drops are taken while the tab is shown.
  watchDrops(): () => void {
    return watchFileDrops(
      (paths) => void this.add(paths),
      (over) => (this.dragging = over),
    );
  }
}
