// Files added to an instance from the file dialog or a drop on the window:
// whether an add runs, whether files are held over the window, and what
// became of each added file.
import { api } from "../../lib/host/api";
import { pickFiles, pickFolder } from "../../lib/host/client";
import { watchFileDrops } from "../../lib/drops";
import { errorText, store } from "../../lib/store.svelte";
import { act, type ErrorLine } from "../../lib/act";
import type { AddFileResult } from "../../lib/host/records";

const PACK_FILTER = [{ name: "Mods, resource packs and shader packs", extensions: ["jar", "zip"] }];

export class FileAdding {
  adding = $state(false);
  dragging = $state(false);
  results = $state<AddFileResult[] | null>(null);

  // `reload` shows the added files in the tab; `line` is the tab's error
  // line, cleared by a new add and holding its failure.
  constructor(
    private readonly id: () => string,
    private readonly reload: () => Promise<void> | void,
    private readonly line: ErrorLine,
  ) {}

  async add(paths: string[]): Promise<void> {
    if (!paths.length) return;
    this.adding = true;
    await act(this.line, async () => {
      this.results = await api.addFiles(this.id(), paths);
      await this.reload();
      void store.refresh();
    });
    this.adding = false;
  }

  async choose(): Promise<void> {
    let paths: string[];
    try {
      paths = await pickFiles(PACK_FILTER, true);
    } catch (e) {
      this.line.error = errorText(e);
      return;
    }
    await this.add(paths);
  }

  // A folder pack (a resource pack's folder with pack.mcmeta, a shader
  // pack's with shaders/): the file chooser only opens folders, never
  // chooses one, so folders have a chooser of their own.
  async chooseFolder(): Promise<void> {
    let path: string | null;
    try {
      path = await pickFolder();
    } catch (e) {
      this.line.error = errorText(e);
      return;
    }
    if (path) await this.add([path]);
  }

  // For onMount: drops are taken while the tab is shown.
  watchDrops(): () => void {
    return watchFileDrops(
      (paths) => void this.add(paths),
      (over) => (this.dragging = over),
    );
  }
}
