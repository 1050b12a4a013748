// Where the music view is and what its places share: the place shown with
// its back and forward history, the one message line, the saved Spotify
// items and the items read from Spotify so far.
import { api } from "../../lib/host/api";
import { insideApp, pickFolder } from "../../lib/host/client";
import type { SpotifyItem, SpotifyLink } from "../../lib/host/records";
import { lastPathPart } from "../../lib/format";
import { errorText } from "../../lib/store.svelte";
import { musicPlayer as player } from "../../lib/music/player.svelte";
import { hasPage, type Place } from "./music";

// What a card of the music view shows and does.
export type CardInfo = {
  name: string;
  sub: string;
  folder?: boolean;
  thumb?: string;
  image?: string | null;
  round?: boolean;
  open: () => void;
  play?: () => void;
  onmenu?: (e: MouseEvent) => void;
};

// Where a sample folder goes when the preview has no folder picker.
const SAMPLE_MUSIC_DIR = "/home/sample/Music";

// The place last shown outlives the view, so reopening it returns there.
let lastPlace: Place = { kind: "home" };

export const folderName = (path: string | null) => (path === null ? "All songs" : lastPathPart(path));

export class MusicNav {
  place = $state<Place>(lastPlace);
  backStack = $state.raw<Place[]>([]);
  forwardStack = $state.raw<Place[]>([]);
  // The view's one message line.
  error = $state<string | null>(null);
  saved = $state.raw<SpotifyLink[]>([]);
  items = $state<Record<string, SpotifyItem>>({});
  // The filter of a folder's songs stays while the view lives.
  filter = $state("");
  // Item look-ups already started, so a failed one is not asked again.
  readonly asked = new Set<string>();
  // The scrolling column, back at its top on every new place.
  column: HTMLElement | undefined;

  show(next: Place): void {
    this.place = next;
    lastPlace = next;
    this.error = null;
    if (this.column) this.column.scrollTop = 0;
  }

  goTo(next: Place): void {
    this.backStack = [...this.backStack, this.place];
    this.forwardStack = [];
    this.show(next);
  }

  back(): void {
    const to = this.backStack.at(-1);
    if (!to) return;
    this.backStack = this.backStack.slice(0, -1);
    this.forwardStack = [this.place, ...this.forwardStack];
    this.show(to);
  }

  forward(): void {
    const to = this.forwardStack[0];
    if (!to) return;
    this.forwardStack = this.forwardStack.slice(1);
    this.backStack = [...this.backStack, this.place];
    this.show(to);
  }

  // The line keeps what it said until a failure replaces it.
  async attempt(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (e) {
      this.error = errorText(e);
    }
  }

  isSaved(kind: string, id: string): boolean {
    return this.saved.some((l) => l.kind === kind && l.id === id);
  }

  toggleSave(kind: string, id: string): void {
    void this.attempt(async () => {
      const list = this.isSaved(kind, id) ? await api.spotifyRemove(kind, id) : await api.spotifyAdd(`spotify:${kind}:${id}`);
      this.saved = Array.isArray(list) ? list : this.saved;
    });
  }

  openInSpotify(kind: string, id: string): void {
    void this.attempt(() => api.spotifyOpen(kind, id));
  }

  // A card for a Spotify album or playlist: its page opens here, its play
  // button plays it in Spotify.
  spotifyCard(type: string, id: string, name: string, sub: string, image: string | null | undefined): CardInfo {
    return { name, sub, image, open: () => this.goTo({ kind: "spotify", type, id }), play: () => this.openInSpotify(type, id) };
  }

  choose(kind: string, id: string): void {
    if (hasPage(kind)) this.goTo({ kind: "spotify", type: kind, id });
    else this.openInSpotify(kind, id);
  }

  async addFolder(): Promise<void> {
    let path: string | null;
    try {
      path = insideApp ? await pickFolder() : `${SAMPLE_MUSIC_DIR}/Folder ${player.folders.length + 1}`;
    } catch (e) {
      this.error = errorText(e);
      return;
    }
    if (path && !player.folders.includes(path)) await player.setFolders([...player.folders, path]);
  }

  async removeFolder(path: string): Promise<void> {
    if (this.place.kind === "folder" && this.place.path === path) this.show({ kind: "home" });
    await player.setFolders(player.folders.filter((f) => f !== path));
  }
}
