// What the pages of one instance's settings sheet share while the sheet
// lives: the one note and error line, the flags of the changes under way
// (a page left and opened again still shows its work running), and the
// Fabric Loader list, asked once per instance.
import { api } from "../../../lib/host/api";
import { store } from "../../../lib/store.svelte";
import { act } from "../../../lib/act";
import type { LoaderVersion } from "../sheet";

export class SheetState {
  note = $state<string | null>(null);
  error = $state<string | null>(null);
  saving = $state(false);
  iconChange = $state<"setting" | "removing" | null>(null);
  switching = $state(false);
  repairing = $state(false);
  duplicating = $state(false);
  deleting = $state(false);
  loaderVersions = $state<LoaderVersion[]>([]);
  loaderChoice = $state("");
  askedFor = $state<string | null>(null);

  constructor(private readonly id: () => string) {}

  // One field of the record; the list is read again so the sheet shows what was stored.
  save(patch: Parameters<typeof api.updateInstance>[1]): Promise<boolean> {
    return this.saved(() => api.updateInstance(this.id(), patch));
  }

  saved(change: () => Promise<unknown>): Promise<boolean> {
    return act<SheetState>(
      this,
      async () => {
        await change();
        await store.refresh();
      },
      "saving",
    );
  }
}
