// The page's one music player: the library from the back end, the play queue,
// one audio element fed from the host's asset URLs, the choices and the last
// position kept in local storage, and reports to the back end so the in-game
// client can show and drive what plays. Outside the launcher nothing sounds:
// the player only flips its `playing` flag.
import { api } from "../host/api";
import { fileUrl, insideApp, listenEvent } from "../host/client";
import type { MusicLibrary, MusicTrack, OwnPlayer, PlayerPrefs } from "../host/records";
import { errorText } from "../store.svelte";

export type Repeat = "off" | "all" | "one";

export const PREFS_KEY = "tarnwick.music";
export const LAST_KEY = "tarnwick.music.last";
// How often the last position is written while a track plays.
const REMEMBER_EVERY_MS = 5000;
// "Previous" later than this into a track restarts it instead.
const RESTART_AFTER_S = 3;

export interface MusicControl {
  action?: unknown;
  value?: unknown;
  path?: unknown;
  folder?: unknown;
}

// The part of an audio element the player uses; tests hand in a stand-in.
export type AudioLike = Pick<
  HTMLAudioElement,
  "play" | "pause" | "addEventListener" | "removeAttribute" | "currentTime" | "duration" | "loop" | "volume" | "src" | "preload"
> & { load?: () => void };

export function shuffleInPlace<T>(list: T[]): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const monotonic = () => performance.now();

function readStorage(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: unknown | undefined): void {
  try {
    if (value === undefined) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage unavailable: the choice lasts while the page lives
  }
}

export class MusicPlayer {
  folders = $state.raw<string[]>([]);
  tracks = $state.raw<MusicTrack[]>([]);
  loaded = $state(false);
  loading = $state(false);
  error = $state<string | null>(null);
  // Why only part of the folders was read, when the scan stopped short.
  note = $state<string | null>(null);
  // What became of the last change of the folders when it did not go as
  // asked (a refusal, a folder left out), said beside the folder chooser.
  folderNote = $state<string | null>(null);
  queue = $state.raw<MusicTrack[]>([]);
  at = $state(-1);
  playing = $state(false);
  time = $state(0);
  duration = $state(0);
  cover = $state<string | null>(null);
  volume = $state(0.7);
  shuffle = $state(false);
  repeat = $state<Repeat>("off");
  thumbs = $state<Record<string, string | null>>({});

  asked = new Set<string>();
  savedAt = 0;
  audio: AudioLike | null = null;
  failures = 0;
  beforeMute = 0.7;
  // Makes the audio element on first need; tests put a stand-in here.
  makeAudio: () => AudioLike = () => new Audio();

  private pendingLoad: Promise<void> | null = null;
  // A start position waiting for the new source's metadata.
  private seekOnLoad: number | null = null;

  constructor() {
    const prefs = readStorage(PREFS_KEY) as Record<string, unknown> | null;
    if (prefs && typeof prefs === "object") {
      if (typeof prefs.volume === "number" && Number.isFinite(prefs.volume)) this.volume = clamp01(prefs.volume);
      if (typeof prefs.shuffle === "boolean") this.shuffle = prefs.shuffle;
      if (prefs.repeat === "all" || prefs.repeat === "one") this.repeat = prefs.repeat;
    }
    if (insideApp) void listenEvent("music-control", (payload) => void this.fromGame(payload));
    if (typeof window !== "undefined") window.addEventListener("pagehide", () => this.remember());
  }

  get current(): MusicTrack | null {
    return this.at >= 0 ? (this.queue[this.at] ?? null) : null;
  }

  load(): Promise<void> {
    if (this.loading) return this.pendingLoad ?? Promise.resolve();
    this.loading = true;
    this.error = null;
    this.pendingLoad = (async () => {
      try {
        const library = await api.musicLibrary();
        this.take(library);
        this.restore();
        this.report();
      } catch (e) {
        this.error = errorText(e);
      } finally {
        this.loading = false;
        this.loaded = true;
        this.pendingLoad = null;
      }
    })();
    return this.pendingLoad;
  }

  // The new list shows at once; walking a large folder can take a while, and
  // the reply then brings the tracks (and drops a folder that is gone).
  async setFolders(folders: string[]): Promise<void> {
    const before = this.folders;
    this.folders = folders;
    this.loading = true;
    this.error = null;
    this.folderNote = null;
    try {
      const library = await api.musicSetFolders(folders);
      this.take(library);
      // A folder sent and not answered was left out: the player hears why
      // (the launcher's note when it gives one), never silence.
      const kept = new Set(library.folders);
      const left = folders.filter((f) => !kept.has(f));
      if (left.length) this.folderNote = library.note ?? `Left out of your music folders: ${left.join(", ")}.`;
    } catch (e) {
      this.folders = before;
      this.error = errorText(e);
      this.folderNote = this.error;
    } finally {
      this.loading = false;
    }
  }

  take(library: MusicLibrary): void {
    this.folders = library.folders;
    this.tracks = library.tracks;
    this.note = library.note ?? null;
    const paths = new Set(library.tracks.map((t) => t.path));
    const current = this.current;
    if (!current) return;
    if (!paths.has(current.path)) {
      if (this.audio) {
        this.audio.pause();
        this.audio.removeAttribute("src");
        this.audio.load?.();
      }
      this.seekOnLoad = null;
      this.queue = [];
      this.at = -1;
      this.playing = false;
      this.cover = null;
      this.report();
      return;
    }
    const kept: MusicTrack[] = [];
    let at = -1;
    this.queue.forEach((track, i) => {
      if (!paths.has(track.path)) return;
      if (i === this.at) at = kept.length;
      kept.push(track);
    });
    this.queue = kept;
    this.at = at;
  }

  songsOf(folder: string | null | undefined): MusicTrack[] {
    if (!folder) return this.tracks;
    return this.tracks.filter((t) => t.folder === folder);
  }

  play(list: readonly MusicTrack[], index: number): void {
    const chosen = list[index];
    if (!chosen) return;
    let queue = [...list];
    if (this.shuffle) {
      queue.splice(index, 1);
      queue = [chosen, ...shuffleInPlace(queue)];
      index = 0;
    }
    this.queue = queue;
    this.start(index);
  }

  playFolder(folder: string | null | undefined, shuffle = false): void {
    const list = this.songsOf(folder);
    if (!list.length) return;
    if (shuffle) {
      if (!this.shuffle) this.toggleShuffle();
      this.play(list, Math.floor(Math.random() * list.length));
    } else {
      this.play(list, 0);
    }
  }

  start(index: number, startTime = 0, autoplay = true): void {
    const track = this.queue[index];
    if (!track) return;
    this.at = index;
    this.time = startTime;
    this.duration = track.duration_ms / 1000;
    this.cover = null;
    const el = this.element();
    el.loop = this.repeat === "one";
    if (insideApp) {
      this.seekOnLoad = startTime > 0 ? startTime : null;
      el.src = fileUrl(track.path);
      if (autoplay) this.askToPlay(el);
    } else {
      this.playing = autoplay;
    }
    this.remember();
    api.musicCover(track.path).then(
      (cover) => {
        if (this.current?.path !== track.path) return;
        this.cover = typeof cover === "string" ? cover : null;
        this.setMetadata();
      },
      () => {},
    );
    this.setMetadata();
  }

  toggle(force?: boolean): void {
    if (!this.current) {
      if (this.tracks.length) this.play(this.tracks, 0);
      return;
    }
    const want = force ?? !this.playing;
    if (!insideApp) {
      this.playing = want;
      return;
    }
    const el = this.element();
    if (want) this.askToPlay(el);
    else el.pause();
  }

  next(fromEnd = false): void {
    if (!this.queue.length) return;
    let i = this.at + 1;
    if (i >= this.queue.length) {
      if (fromEnd && this.repeat === "off") {
        this.playing = false;
        this.at = -1;
        this.report();
        this.remember();
        return;
      }
      i = 0;
    }
    this.start(i);
  }

  prev(): void {
    if (!this.queue.length) return;
    if (this.time > RESTART_AFTER_S) {
      this.seek(0);
      return;
    }
    const i = this.at - 1;
    this.start(i < 0 ? this.queue.length - 1 : i);
  }

  seek(seconds: number): void {
    this.time = seconds;
    if (this.audio) this.audio.currentTime = seconds;
  }

  setVolume(value: number): void {
    if (!Number.isFinite(value)) return;
    this.volume = clamp01(value);
    if (this.audio) this.audio.volume = this.volume;
    this.save();
  }

  toggleMute(): void {
    if (this.volume > 0) {
      this.beforeMute = this.volume;
      this.setVolume(0);
    } else {
      this.setVolume(this.beforeMute || 0.7);
    }
  }

  toggleShuffle(): void {
    this.shuffle = !this.shuffle;
    const current = this.current;
    if (current) {
      const rest = this.queue.filter((_, i) => i !== this.at);
      if (this.shuffle) shuffleInPlace(rest);
      else {
        const order = new Map(this.tracks.map((t, i) => [t.path, i]));
        rest.sort((a, b) => (order.get(a.path) ?? Infinity) - (order.get(b.path) ?? Infinity));
      }
      this.queue = [current, ...rest];
      this.at = 0;
    }
    this.save();
  }

  cycleRepeat(): void {
    this.repeat = this.repeat === "off" ? "all" : this.repeat === "all" ? "one" : "off";
    if (this.audio) this.audio.loop = this.repeat === "one";
    this.save();
  }

  want(path: string, size: number): void {
    const key = `${size}:${path}`;
    if (this.asked.has(key)) return;
    this.asked.add(key);
    api.musicCover(path, size).then(
      (cover) => (this.thumbs[key] = typeof cover === "string" ? cover : null),
      () => (this.thumbs[key] = null),
    );
  }

  report(): void {
    if (!insideApp) return;
    const c = this.current;
    const player: OwnPlayer | null = c
      ? {
          path: c.path,
          title: c.title,
          artist: c.artist,
          album: c.album,
          playing: this.playing,
          position_ms: Math.round(this.time * 1000),
          duration_ms: Math.round(this.duration * 1000),
        }
      : null;
    const prefs: PlayerPrefs = { volume: this.volume, shuffle: this.shuffle, repeat: this.repeat };
    api.musicReport(player, prefs).catch(() => {});
  }

  save(): void {
    this.report();
    writeStorage(PREFS_KEY, { volume: this.volume, shuffle: this.shuffle, repeat: this.repeat });
  }

  remember(): void {
    const c = this.current;
    writeStorage(LAST_KEY, c ? { path: c.path, time: this.time, queue: this.queue.map((t) => t.path) } : undefined);
  }

  restore(): void {
    if (this.current) return;
    const last = readStorage(LAST_KEY) as Record<string, unknown> | null;
    if (!last || typeof last !== "object" || typeof last.path !== "string") return;
    const byPath = new Map(this.tracks.map((t) => [t.path, t]));
    const paths = Array.isArray(last.queue) ? last.queue : [last.path];
    const list = paths.map((p) => byPath.get(String(p))).filter((t): t is MusicTrack => t !== undefined);
    const index = list.findIndex((t) => t.path === last.path);
    if (index < 0) return;
    const time = typeof last.time === "number" && Number.isFinite(last.time) && last.time >= 0 ? last.time : 0;
    this.queue = list;
    this.start(index, time, false);
  }

  async fromGame(payload: MusicControl | null | undefined): Promise<void> {
    const p = payload ?? {};
    if (!this.loaded || p.action === "reload") await this.load();
    const value = typeof p.value === "number" && Number.isFinite(p.value) ? p.value : undefined;
    const folder = typeof p.folder === "string" ? p.folder : null;
    switch (p.action) {
      case "toggle":
        return this.toggle();
      case "next":
        return this.next();
      case "previous":
        return this.prev();
      case "volume_up":
        return this.setVolume(this.volume + 0.1);
      case "volume_down":
        return this.setVolume(this.volume - 0.1);
      case "volume":
        if (value !== undefined) this.setVolume(value);
        return;
      case "seek":
        if (value !== undefined && this.current) this.seek(Math.max(0, value));
        return;
      case "shuffle":
        return this.toggleShuffle();
      case "repeat":
        return this.cycleRepeat();
      case "play_folder":
        return this.playFolder(folder, value === 1);
      case "play_track": {
        const list = this.songsOf(folder);
        const index = list.findIndex((t) => t.path === p.path);
        if (index >= 0) this.play(list, index);
        return;
      }
      default:
        return;
    }
  }

  private askToPlay(el: AudioLike): void {
    try {
      const started = el.play();
      if (started && typeof started.catch === "function") started.catch(() => {});
    } catch {
      // the web view refused to start audio: `playing` stays false
    }
  }

  private element(): AudioLike {
    if (this.audio) return this.audio;
    const el = this.makeAudio();
    el.preload = "auto";
    el.volume = this.volume;
    el.addEventListener("timeupdate", () => {
      this.time = el.currentTime;
      const now = monotonic();
      if (now - this.savedAt > REMEMBER_EVERY_MS) {
        this.savedAt = now;
        this.remember();
      }
    });
    el.addEventListener("durationchange", () => {
      this.duration = Number.isFinite(el.duration) ? el.duration : 0;
    });
    el.addEventListener("play", () => {
      this.playing = true;
      this.report();
    });
    el.addEventListener("pause", () => {
      this.playing = false;
      this.report();
      this.remember();
    });
    el.addEventListener("seeked", () => this.report());
    el.addEventListener("loadedmetadata", () => {
      if (this.seekOnLoad !== null) {
        el.currentTime = this.seekOnLoad;
        this.seekOnLoad = null;
      }
      this.report();
    });
    el.addEventListener("playing", () => {
      this.failures = 0;
    });
    el.addEventListener("ended", () => this.next(true));
    el.addEventListener("error", () => this.onError());
    this.audio = el;
    this.registerMediaSession();
    return el;
  }

  private onError(): void {
    this.failures += 1;
    if (this.failures >= this.queue.length) {
      this.error = "These songs could not be played.";
      this.playing = false;
      return;
    }
    this.error = `Skipped ${this.current?.title ?? "a song"}: it could not be played.`;
    this.next(true);
  }

  private registerMediaSession(): void {
    const session = typeof navigator === "undefined" ? undefined : navigator.mediaSession;
    if (!session) return;
    const handlers: [MediaSessionAction, MediaSessionActionHandler][] = [
      ["play", () => this.toggle(true)],
      ["pause", () => this.toggle(false)],
      ["nexttrack", () => this.next()],
      ["previoustrack", () => this.prev()],
      [
        "seekto",
        (details) => {
          if (typeof details.seekTime === "number") this.seek(details.seekTime);
        },
      ],
    ];
    for (const [action, handler] of handlers) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // an action this web view does not know
      }
    }
  }

  private setMetadata(): void {
    const session = typeof navigator === "undefined" ? undefined : navigator.mediaSession;
    const c = this.current;
    if (!session || !c || typeof MediaMetadata === "undefined") return;
    try {
      session.metadata = new MediaMetadata({
        title: c.title,
        artist: c.artist,
        album: c.album,
        artwork: this.cover ? [{ src: this.cover }] : [],
      });
    } catch {
      // the web view's media session refused the picture
    }
  }
}

export const musicPlayer = new MusicPlayer();
