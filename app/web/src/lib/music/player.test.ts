import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, settle, type FakeHost } from "../../testing/fakeHost";
import { compileFirst } from "../../testing/stage";
import { FakeAudio } from "../../testing/fakeAudio";
import type { MusicTrack } from "../host/records";
import type { MusicPlayer } from "./player.svelte";

const track = (n: number, folder = "/music/a"): MusicTrack => ({
  path: `${folder}/song-${n}.ogg`,
  title: `Song ${n}`,
  artist: `Artist ${n}`,
  album: "Album",
  duration_ms: 180_000,
  folder,
});
const library = (tracks: MusicTrack[], folders = ["/music/a"]) => ({ folders, tracks });
const paths = (list: readonly MusicTrack[]) => list.map((t) => t.path.split("/").pop());

compileFirst(() => import("./player.svelte"));

let fake: FakeHost;
let player: MusicPlayer;
let audio: FakeAudio;

async function freshPlayer(tracks: MusicTrack[] = [1, 2, 3, 4, 5].map((n) => track(n))) {
  fake = installFakeHost();
  fake.answers.music_library = () => library(tracks);
  fake.answers.music_cover = ({ path, size }) => (size === null ? `data:image/jpeg;base64,${path}` : null);
  const mod = await import("./player.svelte");
  player = mod.musicPlayer;
  audio = new FakeAudio();
  player.makeAudio = () => audio as unknown as HTMLAudioElement;
  return mod;
}

const reports = () => fake.called("music_report");
const lastReport = () => reports().at(-1);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("music player start-up", () => {
  it.each([
    [{ volume: 1.7, shuffle: true, repeat: "shuffle" }, 1, true, "off"],
    [{ volume: -2, shuffle: "yes", repeat: "one" }, 0, false, "one"],
    [{ volume: "loud", repeat: "all" }, 0.7, false, "all"],
  ])("takes the saved choices %j as volume %s, shuffle %s, repeat %s", async (saved, volume, shuffle, repeat) => {
    localStorage.setItem("tarnwick.music", JSON.stringify(saved));
    await freshPlayer();
    expect([player.volume, player.shuffle, player.repeat]).toEqual([volume, shuffle, repeat]);
  });

  it("starts with the defaults when the saved choices are not JSON", async () => {
    localStorage.setItem("tarnwick.music", "{volume");
    await freshPlayer();
    expect([player.volume, player.shuffle, player.repeat]).toEqual([0.7, false, "off"]);
  });

  it("loads, reports nothing playing, and keeps the old library on a failure", async () => {
    await freshPlayer();
    await player.load();
    expect(player.loaded).toBe(true);
    expect(player.tracks).toHaveLength(5);
    expect(lastReport()).toEqual({ player: null, prefs: { volume: 0.7, shuffle: false, repeat: "off" } });

    fake.answers.music_library = () => Promise.reject("The music folder cannot be read.");
    await player.load();
    expect(player.error).toBe("The music folder cannot be read.");
    expect(player.tracks).toHaveLength(5);
    expect(player.loading).toBe(false);
  });
});

describe("playing a list", () => {
  it("with shuffle on puts the picked track first; off copies the list", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 3);
    expect([player.at, player.current?.title]).toEqual([3, "Song 4"]);
    expect(paths(player.queue)).toEqual(paths(player.tracks));

    player.toggleShuffle();
    player.play(player.tracks, 3);
    expect(player.at).toBe(0);
    expect(player.queue[0].title).toBe("Song 4");
    expect(new Set(paths(player.queue))).toEqual(new Set(paths(player.tracks)));
  });

  it("plays the track from its asset URL and shows its cover when it comes", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 1);
    expect(audio.src).toBe(`asset://localhost/${encodeURIComponent("/music/a/song-2.ogg")}`);
    expect(player.playing).toBe(true);
    expect(audio.preload).toBe("auto");
    expect(audio.volume).toBe(0.7);
    await settle();
    expect(fake.called("music_cover").at(-1)).toEqual({ path: "/music/a/song-2.ogg", size: null });
    expect(player.cover).toBe("data:image/jpeg;base64,/music/a/song-2.ogg");
    expect(lastReport().player).toMatchObject({ path: "/music/a/song-2.ogg", title: "Song 2", playing: true, duration_ms: 180_000 });
  });

  it("drops a late cover answer for a track no longer current", async () => {
    await freshPlayer();
    await player.load();
    let answerFirst!: (v: string) => void;
    fake.answers.music_cover = ({ path }) =>
      path.endsWith("song-1.ogg") ? new Promise((r) => (answerFirst = r)) : "data:second";
    player.play(player.tracks, 0);
    player.next();
    await settle();
    answerFirst("data:first");
    await settle();
    expect(player.cover).toBe("data:second");
  });

  it("switching shuffle off puts the current track first and the rest in library order", async () => {
    await freshPlayer();
    await player.load();
    player.toggleShuffle();
    player.play(player.tracks, 2);
    player.next();
    const now = player.current!.title;
    player.toggleShuffle();
    expect(player.at).toBe(0);
    expect(player.queue[0].title).toBe(now);
    const rest = player.tracks.filter((t) => t.title !== now).map((t) => t.title);
    expect(player.queue.slice(1).map((t) => t.title)).toEqual(rest);
    player.next();
    expect(player.current?.title).toBe(rest[0]);
  });

  it("playFolder with shuffle switches shuffle on and saves it before picking", async () => {
    await freshPlayer();
    await player.load();
    vi.spyOn(Math, "random").mockReturnValue(0.99);
    player.playFolder(null, true);
    expect(player.shuffle).toBe(true);
    expect(JSON.parse(localStorage.getItem("tarnwick.music")!)).toEqual({ volume: 0.7, shuffle: true, repeat: "off" });
    expect(player.queue[0].title).toBe("Song 5");
  });
});

describe("moving through the queue", () => {
  it.each([
    [2.9, 0, "Song 5"],
    [2.9, 2, "Song 2"],
    [3.1, 2, "Song 3"],
  ])("previous at %s s on entry %s goes to %s", async (seconds, from, expected) => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, from);
    audio.playTo(seconds);
    player.prev();
    expect(player.current?.title).toBe(expected);
    if (seconds > 3) expect(player.time).toBe(0);
    if (seconds > 3) expect(audio.currentTime).toBe(0);
  });

  it("the end of the queue with repeat off leaves no current track and forgets the position", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 4);
    expect(localStorage.getItem("tarnwick.music.last")).not.toBeNull();
    audio.end();
    expect(player.current).toBeNull();
    expect(player.playing).toBe(false);
    expect(localStorage.getItem("tarnwick.music.last")).toBeNull();
    expect(lastReport().player).toBeNull();
  });

  it("the end of the queue with repeat all starts the first entry; a user's next always wraps", async () => {
    await freshPlayer();
    await player.load();
    player.cycleRepeat();
    player.play(player.tracks, 4);
    audio.end();
    expect(player.current?.title).toBe("Song 1");

    player.cycleRepeat();
    player.cycleRepeat();
    expect(player.repeat).toBe("off");
    player.play(player.tracks, 4);
    player.next();
    expect(player.current?.title).toBe("Song 1");
  });

  it("repeat one sets the element's loop flag", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 0);
    player.cycleRepeat();
    expect(audio.loop).toBe(false);
    player.cycleRepeat();
    expect(audio.loop).toBe(true);
    player.next();
    expect(audio.loop).toBe(true);
  });

  it("skips unplayable songs and stops after as many failures as entries", async () => {
    await freshPlayer([1, 2, 3].map((n) => track(n)));
    await player.load();
    audio.playable = false;
    player.play(player.tracks, 0);
    audio.fail();
    expect(player.error).toBe("Skipped Song 1: it could not be played.");
    audio.fail();
    expect(player.error).toBe("Skipped Song 2: it could not be played.");
    expect(player.current?.title).toBe("Song 3");
    audio.fail();
    expect(player.error).toBe("These songs could not be played.");
    expect(player.playing).toBe(false);
    expect(player.current?.title).toBe("Song 3");
  });

  it("a track that really starts playing resets the failure count", async () => {
    await freshPlayer([1, 2].map((n) => track(n)));
    await player.load();
    audio.playable = false;
    player.play(player.tracks, 0);
    audio.fail();
    expect(player.current?.title).toBe("Song 2");
    audio.started();
    audio.fail();
    expect(player.error).toBe("Skipped Song 2: it could not be played.");
  });

  it("writes the position during playback at most every five seconds", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 0);
    const stored = () => JSON.parse(localStorage.getItem("tarnwick.music.last")!).time;
    player.savedAt = performance.now();
    audio.playTo(2);
    vi.advanceTimersByTime(4000);
    audio.playTo(6);
    expect(stored()).toBe(0);
    vi.advanceTimersByTime(1100);
    audio.playTo(7);
    expect(stored()).toBe(7);
    // time updates tell the back end nothing: it advances the position itself
    expect(lastReport().player.position_ms).toBe(0);
  });

  it("ignores a refused play request", async () => {
    await freshPlayer();
    await player.load();
    audio.refuse = true;
    player.play(player.tracks, 0);
    await settle();
    expect(player.playing).toBe(false);
    expect(player.current?.title).toBe("Song 1");
  });
});

describe("volume", () => {
  it("mutes and unmutes back to the volume before", async () => {
    await freshPlayer();
    player.setVolume(0.4);
    player.toggleMute();
    expect(player.volume).toBe(0);
    player.toggleMute();
    expect(player.volume).toBe(0.4);
    player.setVolume(3);
    expect(player.volume).toBe(1);
    expect(JSON.parse(localStorage.getItem("tarnwick.music")!).volume).toBe(1);
  });
});

describe("library changes", () => {
  it("a library without the current track stops at once and reports no player", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 1);
    fake.answers.music_set_folders = () => library([track(1), track(3)]);
    await player.setFolders(["/music/a"]);
    expect(player.current).toBeNull();
    expect(player.queue).toEqual([]);
    expect(player.playing).toBe(false);
    expect(audio.src).toBe("");
    expect(lastReport().player).toBeNull();
  });

  it("prunes the queue of tracks that went and keeps the current one", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 2);
    fake.answers.music_set_folders = () => library([track(2), track(3), track(5)]);
    await player.setFolders(["/music/a"]);
    expect(paths(player.queue)).toEqual(["song-2.ogg", "song-3.ogg", "song-5.ogg"]);
    expect(player.at).toBe(1);
  });
});

describe("what a change of the folders says", () => {
  it.each<[string, () => unknown, string | null]>([
    ["a folder left out with the launcher's why", () => ({ ...library([track(1)]), note: "\"/\" is the whole disk, so it is not read as a music folder." }), "\"/\" is the whole disk, so it is not read as a music folder."],
    ["a folder left out with no word from the launcher", () => library([track(1)]), "Left out of your music folders: /."],
    ["a refusal", () => Promise.reject("A music folder cannot be the whole disk."), "A music folder cannot be the whole disk."],
    ["every folder taken", () => library([track(1)], ["/music/a", "/"]), null],
  ])("%s", async (_what, answer, said) => {
    await freshPlayer([track(1)]);
    await player.load();
    fake.answers.music_set_folders = answer;
    await player.setFolders(["/music/a", "/"]);
    expect(player.folderNote).toBe(said);
  });
});

describe("restoring the last position", () => {
  it("brings back the queue and position without playing; play continues there", async () => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 2);
    audio.playTo(42.5);
    audio.pause();
    expect(JSON.parse(localStorage.getItem("tarnwick.music.last")!)).toEqual({
      path: "/music/a/song-3.ogg",
      time: 42.5,
      queue: player.tracks.map((t) => t.path),
    });

    await freshPlayer();
    await player.load();
    expect(player.current?.title).toBe("Song 3");
    expect(player.time).toBe(42.5);
    expect(player.playing).toBe(false);
    expect(audio.paused).toBe(true);
    expect(audio.seeks).toEqual([]);
    audio.metadata(180);
    expect(audio.seeks).toEqual([42.5]);
    player.toggle();
    expect(player.playing).toBe(true);
    expect(audio.currentTime).toBe(42.5);
  });

  it.each([
    ["a path no longer in the library", { path: "/gone.ogg", time: 3, queue: ["/gone.ogg"] }, null, 0],
    ["no queue list", { path: "/music/a/song-2.ogg", time: 7 }, "Song 2", 1],
    ["a negative time", { path: "/music/a/song-2.ogg", time: -4, queue: ["/gone.ogg", "/music/a/song-2.ogg"] }, "Song 2", 1],
  ])("with %s", async (_what, record, title, queueLength) => {
    localStorage.setItem("tarnwick.music.last", JSON.stringify(record));
    await freshPlayer();
    await player.load();
    expect(player.current?.title ?? null).toBe(title);
    expect(player.queue).toHaveLength(queueLength);
    if (title) expect(player.time).toBe(record.time > 0 ? record.time : 0);
  });
});

describe("requests from the game", () => {
  it("next loads the library first, then moves the queue", async () => {
    await freshPlayer();
    fake.emit("music-control", { action: "next", value: null, path: null, folder: null });
    await settle();
    expect(fake.called("music_library")).toHaveLength(1);
    // an empty queue has no next entry
    expect(player.current).toBeNull();

    player.play(player.tracks, 3);
    fake.emit("music-control", { action: "next", value: null, path: null, folder: null });
    await settle();
    expect(player.current?.title).toBe("Song 5");
    fake.emit("music-control", { action: "next" });
    await settle();
    expect(player.current?.title).toBe("Song 1");
    expect(fake.called("music_library")).toHaveLength(1);
  });

  it.each([
    ["seek to -5 goes to 0", { action: "seek", value: -5 }, () => player.time, 0],
    ["seek to 12", { action: "seek", value: 12 }, () => player.time, 12],
    ["volume as text does nothing", { action: "volume", value: "0.2" }, () => player.volume, 0.7],
    ["volume 0.25", { action: "volume", value: 0.25 }, () => player.volume, 0.25],
    ["volume_down", { action: "volume_down" }, () => Math.round(player.volume * 10) / 10, 0.6],
    ["repeat", { action: "repeat" }, () => player.repeat, "all"],
  ])("%s", async (_what, payload, read, expected) => {
    await freshPlayer();
    await player.load();
    player.play(player.tracks, 0);
    audio.playTo(30);
    await player.fromGame(payload);
    expect(read()).toBe(expected);
  });

  it("seek without a current track does nothing", async () => {
    await freshPlayer();
    await player.load();
    await player.fromGame({ action: "seek", value: 20 });
    expect(player.time).toBe(0);
    expect(player.current).toBeNull();
  });

  it("plays a folder shuffled and a track of a folder", async () => {
    const tracks = [track(1, "/m/a"), track(2, "/m/b"), track(3, "/m/b"), track(4, "/m/a")];
    await freshPlayer(tracks);
    await player.fromGame({ action: "play_track", path: "/m/b/song-3.ogg", folder: "/m/b" });
    expect(paths(player.queue)).toEqual(["song-2.ogg", "song-3.ogg"]);
    expect(player.at).toBe(1);

    await player.fromGame({ action: "play_track", path: "/m/a/song-1.ogg", folder: "/m/b" });
    expect(player.current?.title).toBe("Song 3");

    await player.fromGame({ action: "play_folder", folder: "/m/a", value: 1 });
    expect(player.shuffle).toBe(true);
    expect(new Set(paths(player.queue))).toEqual(new Set(["song-1.ogg", "song-4.ogg"]));
  });

  it("reload asks for the library again", async () => {
    await freshPlayer();
    await player.load();
    await player.fromGame({ action: "reload" });
    expect(fake.called("music_library")).toHaveLength(2);
  });
});

describe("thumbnails", () => {
  it("asks once per size and path, a failure stored as null", async () => {
    await freshPlayer();
    fake.answers.music_cover = ({ size }) => (size === 64 ? Promise.reject("unreadable") : "data:160");
    player.want("/a.ogg", 64);
    player.want("/a.ogg", 64);
    player.want("/a.ogg", 160);
    await settle();
    expect(fake.called("music_cover")).toEqual([
      { path: "/a.ogg", size: 64 },
      { path: "/a.ogg", size: 160 },
    ]);
    expect(player.thumbs).toEqual({ "64:/a.ogg": null, "160:/a.ogg": "data:160" });
  });
});
