// The music view's places and the small rules its pages follow.
import type { MusicTrack } from "../../lib/host/records";
import { formatClock } from "../../lib/format";

export type Place =
  | { kind: "home" }
  | { kind: "folder"; path: string | null }
  | { kind: "spotify"; type: string; id: string }
  | { kind: "search" };

export const MATCH_LIMIT = 6;
export const MIN_QUERY = 2;

const KIND_NAMES: Record<string, string> = {
  playlist: "Playlist",
  album: "Album",
  track: "Song",
  artist: "Artist",
  show: "Podcast",
  episode: "Episode",
};

export function kindName(kind: string): string {
  return KIND_NAMES[kind] ?? kind;
}

// Albums, artists and playlists have a page here; the rest open in Spotify.
export function hasPage(kind: string): boolean {
  return kind === "album" || kind === "artist" || kind === "playlist";
}

function contains(track: MusicTrack, needle: string): boolean {
  return [track.title, track.artist, track.album].some((t) => t.toLowerCase().includes(needle));
}

// The own songs the search field finds, in library order.
export function localMatches(tracks: readonly MusicTrack[], query: string): MusicTrack[] {
  const needle = query.trim().toLowerCase();
  if (needle.length < MIN_QUERY) return [];
  return tracks.filter((t) => contains(t, needle)).slice(0, MATCH_LIMIT);
}

export function filterSongs(songs: readonly MusicTrack[], filter: string): readonly MusicTrack[] {
  const needle = filter.trim().toLowerCase();
  return needle ? songs.filter((t) => contains(t, needle)) : songs;
}

export function totalTime(songs: readonly MusicTrack[]): string {
  const seconds = songs.reduce((sum, t) => sum + t.duration_ms, 0) / 1000;
  const hours = Math.floor(seconds / 3600);
  if (hours > 0) return `${hours} h ${Math.floor((seconds - hours * 3600) / 60)} min`;
  return `${Math.round(seconds / 60)} min`;
}

export const duration = (ms: number) => (ms ? formatClock(ms / 1000) : "");
