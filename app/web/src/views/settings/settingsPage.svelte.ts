// What the sections of the settings view share: the one error line, the
// "Saved" status, and the way a change reaches `set_settings`.
import { api } from "../../lib/host/api";
import { errorText, store, type Settings } from "../../lib/store.svelte";
import { act } from "../../lib/act";

export const SAVED_MS = 1500;

export class SettingsPage {
  error = $state<string | null>(null);
  saved = $state(false);
  // Counts changes sent, so a re-read that an older save asked for never
  // puts back a value the user has changed since.
  private edits = 0;
  private savedTimer: ReturnType<typeof setTimeout> | undefined;

  // Until the launcher's settings have arrived the store holds the page's
  // defaults; sending those would overwrite the user's real settings.
  get ready(): boolean {
    return store.settingsLoaded;
  }

  // Runs a user action: its error line starts empty and ends as its failure.
  act(work: () => Promise<unknown>): Promise<boolean> {
    return act<SettingsPage>(this, work);
  }

  // The whole record with one key changed goes to the launcher; the store
  // keeps the change even when the launcher refuses it.
  // The store changes at once, before the launcher answers.
  change<K extends keyof Settings>(key: K, value: Settings[K]): Promise<boolean> {
    if (!this.ready) return Promise.resolve(false);
    const next: Settings = { ...$state.snapshot(store.settings), [key]: value };
    store.settings = next;
    this.edits += 1;
    return this.act(() => api.setSettings(next));
  }

  // A change whose stored form the launcher may correct: afterwards the store
  // holds what the launcher kept, refused or not.
  async changeAndReread<K extends keyof Settings>(key: K, value: Settings[K]): Promise<boolean> {
    if (!this.ready) return false;
    const sent = this.change(key, value);
    const mark = this.edits;
    const ok = await sent;
    try {
      const fresh = await api.getSettings();
      if (fresh && mark === this.edits) store.settings = fresh;
    } catch (e) {
      this.error ??= errorText(e);
    }
    return ok;
  }

  showSaved(): void {
    this.saved = true;
    clearTimeout(this.savedTimer);
    this.savedTimer = setTimeout(() => (this.saved = false), SAVED_MS);
  }
}
