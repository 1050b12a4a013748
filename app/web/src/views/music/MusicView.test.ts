import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { FakeAudio } from "../../testing/fakeAudio";
import { closeStage, compileFirst, mountOnStage, openStage, unmountStage } from "../../testing/stage";
import type { MusicTrack } from "../../lib/host/records";
import { localMatches, totalTime } from "./music";

let fake: FakeHost;
let target: HTMLElement;

const song = (title: string, folder: string, seconds = 200, artist = "Kolm", album = "Void"): MusicTrack => ({
  path: `${folder}/${title}.ogg`,
  title,
  artist,
  album,
  duration_ms: seconds * 1000,
  folder,
});

const A = "/home/u/Music/Chill";
const B = "/home/u/Music/Drive";
const TRACKS = [
  song("Morning Ridge", A, 187, "Lake Arlow", "Highlands"),
  song("Quiet Mines", A, 214, "Lake Arlow", "Highlands"),
  song("Redstone Rain", A, 242, "", "Circuits"),
  song("Mine Shaft", B, 199),
  song("Minecart Run", B, 261),
  song("Mining Song", B, 305),
  song("Mineral Water", B, 176),
  song("Mint Leaf", B, 233),
  song("Minor Key", B, 288),
];

compileFirst(() => import("./MusicView.svelte"));

beforeEach(async () => {
  localStorage.clear();
  ({ fake, target } = await openStage());
  fake.answers.music_library = () => ({ folders: [A, B], tracks: TRACKS });
  fake.answers.spotify_links = () => [];
  fake.answers.media_now = () => null;
});

afterEach(closeStage);

async function showView() {
  const { musicPlayer } = await import("../../lib/music/player.svelte");
  musicPlayer.makeAudio = () => new FakeAudio() as unknown as HTMLAudioElement;
  const MusicView = (await import("./MusicView.svelte")).default;
  mountOnStage(MusicView);
  await settle();
  return musicPlayer;
}

const search = () => target.querySelector<HTMLInputElement>('input[aria-label="Search your music and Spotify"]')!;
const heading = () => target.querySelector(".page .head-text h2")?.textContent;
const alertText = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const libraryRow = (name: string) =>
  [...target.querySelectorAll<HTMLButtonElement>("aside .row")].find((r) => r.querySelector(".name")?.textContent === name)!;
const rowTitles = () => [...target.querySelectorAll(".page tr.song strong")].map((el) => el.textContent);
const labelled = (label: string) => target.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;

async function type(text: string) {
  const input = search();
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await settle();
}

async function enter() {
  search().form!.requestSubmit();
  await settle(400);
}

describe("music view rules", () => {
  it.each([
    [3725, "1 h 2 min"],
    [150, "3 min"],
    [89, "1 min"],
    [0, "0 min"],
  ])("a folder of %s seconds lasts %s", (seconds, text) => {
    expect(totalTime([song("x", A, seconds)])).toBe(text);
  });

  it("matches titles, artists and albums in library order, at most six, from two letters", () => {
    expect(localMatches(TRACKS, " m")).toEqual([]);
    expect(localMatches(TRACKS, "MIN").map((t) => t.title)).toEqual(["Quiet Mines", "Mine Shaft", "Minecart Run", "Mining Song", "Mineral Water", "Mint Leaf"]);
    expect(localMatches(TRACKS, "highl").map((t) => t.title)).toEqual(["Morning Ridge", "Quiet Mines"]);
  });
});

describe("music view", () => {
  it("reads the library once and lists all songs first, then each folder", async () => {
    await showView();
    expect(fake.called("music_library")).toHaveLength(1);
    const rows = [...target.querySelectorAll("aside .row")].map((r) => [r.querySelector(".name")?.textContent, r.querySelector(".sub")?.textContent ?? null]);
    expect(rows).toEqual([
      ["Home", null],
      ["All songs", "Playlist · 9 songs"],
      ["Chill", "Playlist · 3 songs"],
      ["Drive", "Playlist · 6 songs"],
    ]);
    expect(libraryRow("All songs").title).toBe("Every song in your music folders");
    expect(libraryRow("Chill").title).toBe(A);
    expect(target.querySelector(".page h2")?.textContent).toBe("Your playlists");
  });

  it("shows the empty state without folders or saved items", async () => {
    fake.answers.music_library = () => ({ folders: [], tracks: [] });
    await showView();
    expect(target.querySelector(".empty h2")?.textContent).toBe("Your music, while you play");
    fake.dialogAnswer = "/home/u/Music/New";
    fake.answers.music_set_folders = ({ folders }) => ({ folders, tracks: [] });
    byText(target, ".empty button", "Add a music folder").click();
    await vi.waitFor(() => expect(fake.called("music_set_folders")).toEqual([{ folders: ["/home/u/Music/New"] }]));
    expect(fake.dialogs).toEqual([{ directory: true }]);
  });

  it("lists an added folder at once, before its walk answers, and its songs when it does", async () => {
    fake.answers.music_library = () => ({ folders: [], tracks: [] });
    await showView();
    fake.dialogAnswer = "/home/u/Music/New";
    let answer!: (library: unknown) => void;
    fake.answers.music_set_folders = () => new Promise((r) => (answer = r));
    byText(target, ".empty button", "Add a music folder").click();
    await vi.waitFor(() => expect(fake.called("music_set_folders")).toHaveLength(1));
    await settle();
    expect(libraryRow("New").title).toBe("/home/u/Music/New");
    answer({ folders: ["/home/u/Music/New"], tracks: [] });
    await settle();
    expect(libraryRow("New").title).toBe("/home/u/Music/New");
  });

  it("says when only part of the folders was read, until a whole reading comes", async () => {
    const note = "Only part of your music folders was read: they hold more than 100000 files and folders.";
    fake.answers.music_library = () => ({ folders: [A, B], tracks: TRACKS.slice(0, 2), note });
    const player = await showView();
    expect(target.querySelector('.note[role="status"]')?.textContent).toBe(note);
    expect(libraryRow("All songs").querySelector(".sub")?.textContent).toBe("Playlist · 2 songs");
    fake.answers.music_set_folders = ({ folders }) => ({ folders, tracks: [] });
    await player.setFolders([A]);
    await settle();
    expect(target.querySelector(".note")).toBeNull();
  });

  it("a one-letter query stays put and Enter does nothing", async () => {
    await showView();
    await type("m");
    await enter();
    expect(target.querySelector(".page h2")?.textContent).toBe("Your playlists");
    expect(fake.called("spotify_search")).toEqual([]);
  });

  it("two letters switch to the search page with up to six own songs; Enter adds Spotify's groups", async () => {
    fake.answers.spotify_search = () => ({
      tracks: [{ id: "t1", name: "Minecraft", artists: "C418", artist: { id: "c418", name: "C418" }, album: "Volume Alpha", albumId: "alpha", image: null, duration_ms: 254_000 }],
      albums: [{ id: "alpha", name: "Volume Alpha", artists: "C418", image: null, year: "2011", type: "album" }],
      artists: [],
      playlists: [{ id: "p1", name: "Focus", image: null }],
    });
    await showView();
    await type("mi");
    expect(rowTitles()).toHaveLength(6);
    expect(target.querySelector(".page h2")?.textContent).toBe("In your music");
    expect(labelled("Back").disabled).toBe(false);

    await enter();
    expect(fake.called("spotify_search")).toEqual([{ query: "mi" }]);
    const groups = [...target.querySelectorAll(".page h2")].map((h) => h.childNodes[0].textContent?.trim());
    expect(groups).toEqual(["In your music", "Songs", "Albums", "Playlists"]);
    expect(target.textContent).toContain("2011 · C418");
    expect(target.textContent).toContain("Playlist");
    expect(labelled("Play Minecraft in Spotify")).toBeTruthy();

    labelled("Play Minecraft in Spotify").click();
    await settle();
    expect(fake.called("spotify_open")).toEqual([{ kind: "track", id: "t1" }]);
  });

  it("says so when Spotify has nothing, and shows a failed search's sentence", async () => {
    fake.answers.spotify_search = () => ({ tracks: [], albums: [], artists: [], playlists: [] });
    await showView();
    await type("zzz");
    await enter();
    expect(target.textContent).toContain("Nothing on Spotify for “zzz”.");

    fake.answers.spotify_search = () => Promise.reject("Sign in to search Spotify.");
    await enter();
    expect(alertText()).toBe("Sign in to search Spotify.");
  });

  it("plays the filtered list from the pressed song", async () => {
    const player = await showView();
    libraryRow("Drive").click();
    await settle();
    expect(heading()).toBe("Drive");
    expect(target.querySelector(".head-text .sub")?.textContent).toBe("6 songs · 24 min");
    const filter = target.querySelector<HTMLInputElement>('input[aria-label="Find in this playlist"]')!;
    const find = async (text: string) => {
      filter.value = text;
      filter.dispatchEvent(new Event("input", { bubbles: true }));
      await settle();
    };
    await find("nothing here");
    expect(rowTitles()).toEqual([]);
    expect(target.textContent).toContain("Nothing matches.");
    await find(" S ");
    expect(rowTitles()).toEqual(["Mine Shaft", "Mining Song"]);
    [...target.querySelectorAll<HTMLElement>(".page tr.song")][1].click();
    await settle();
    expect(player.queue.map((t) => t.title)).toEqual(["Mine Shaft", "Mining Song"]);
    expect(player.current?.title).toBe("Mining Song");
    expect(target.querySelector(".page tr.song.current strong")?.textContent).toBe("Mining Song");
    expect(target.querySelector('.page [aria-label="Playing"]')).toBeTruthy();
    expect(libraryRow("Drive").querySelector(".name")!.classList.contains("accent")).toBe(true);
    expect(libraryRow("Chill").querySelector(".name")!.classList.contains("accent")).toBe(false);
    // This folder plays: the big button pauses.
    expect(target.querySelector<HTMLButtonElement>(".actions .big")!.title).toBe("Pause");
  });

  it("shows the artist's place or the folder's name under a title", async () => {
    await showView();
    libraryRow("Chill").click();
    await settle();
    const subs = [...target.querySelectorAll(".page tr.song .lines .sub")].map((el) => el.textContent);
    expect(subs).toEqual(["Lake Arlow", "Lake Arlow", "Chill"]);
    expect(target.querySelector(".page tr.song")!.getAttribute("title")).toBe("Play Morning Ridge");
    expect(target.querySelector(".page tr.song .time")!.textContent).toBe("3:07");
  });

  it("removing the open folder returns home without leaving its page in the history", async () => {
    fake.answers.music_set_folders = ({ folders }) => ({ folders, tracks: TRACKS.filter((t) => folders.includes(t.folder)) });
    await showView();
    libraryRow("Chill").click();
    await settle();
    libraryRow("Drive").click();
    await settle();
    libraryRow("Drive").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
    await settle();
    const entries = [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent?.trim());
    expect(entries).toEqual(["Play", "Shuffle play", "Open folder", "Copy path", "Remove from the player"]);
    byText(document.body, '[role="menuitem"]', "Remove from the player").click();
    await settle();
    expect(fake.called("music_set_folders")).toEqual([{ folders: [A] }]);
    expect(target.querySelector(".page h2")?.textContent).toBe("Your playlists");
    labelled("Back").click();
    await settle();
    expect(heading()).toBe("Chill");
  });

  it("the all-songs menu offers to add a folder; a folder's menu opens it and copies its path", async () => {
    const writeText = vi.fn(() => Promise.reject(new Error("The clipboard is not available.")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    fake.answers.music_open_folder = () => Promise.reject("That is not one of your music folders.");
    await showView();
    libraryRow("All songs").dispatchEvent(new KeyboardEvent("keydown", { key: "F10", shiftKey: true, bubbles: true }));
    await settle();
    expect([...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent?.trim())).toEqual(["Play", "Shuffle play", "Add folder…"]);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle();

    libraryRow("Chill").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    await settle();
    byText(document.body, '[role="menuitem"]', "Open folder").click();
    await settle();
    expect(fake.called("music_open_folder")).toEqual([{ path: A }]);
    expect(alertText()).toBe("That is not one of your music folders.");

    libraryRow("Chill").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    await settle();
    byText(document.body, '[role="menuitem"]', "Copy path").click();
    await settle();
    expect(writeText).toHaveBeenCalledWith(A);
    expect(alertText()).toBe("The clipboard is not available.");
  });

  it("returns to the album after reopening and fetches it again", async () => {
    fake.answers.spotify_links = () => [{ kind: "album", id: "alpha", title: "Volume Alpha", image: null }];
    fake.answers.spotify_item = ({ id }) => ({
      id,
      name: "Volume Alpha",
      artists: "C418",
      artist: { id: "c418", name: "C418" },
      year: "2011",
      type: "single",
      image: null,
      cover: null,
      tracks: [{ id: "t1", name: "Key", artists: "C418", duration_ms: 65_000 }],
    });
    await showView();
    libraryRow("Volume Alpha").click();
    await settle();
    expect(heading()).toBe("Volume Alpha");
    expect(target.querySelector(".kicker")?.textContent).toBe("Single");
    expect(target.querySelector(".head-text .sub")?.textContent?.replace(/\s+/g, " ").trim()).toBe("C418 · 2011 · 1 song");
    expect(target.querySelector('.actions .btn')?.textContent?.trim()).toBe("Saved");

    unmountStage();
    const MusicView = (await import("./MusicView.svelte")).default;
    mountOnStage(MusicView);
    await settle();
    expect(heading()).toBe("Volume Alpha");
    expect(fake.called("spotify_item")).toEqual([
      { kind: "album", id: "alpha" },
      { kind: "album", id: "alpha" },
    ]);

    fake.answers.spotify_remove = () => [];
    byText(target, ".actions .btn", "Saved").click();
    await settle();
    expect(fake.called("spotify_remove")).toEqual([{ kind: "album", id: "alpha" }]);
    expect(target.querySelector('.actions .btn')?.textContent?.trim()).toBe("Save to your library");
  });

  it("a saved song opens in Spotify instead of a page", async () => {
    fake.answers.spotify_links = () => [{ kind: "track", id: "t9", title: "Sweden", image: null }];
    await showView();
    const row = libraryRow("Sweden");
    expect(row.querySelector(".sub")?.textContent).toBe("Song · Spotify");
    row.click();
    await settle();
    expect(fake.called("spotify_open")).toEqual([{ kind: "track", id: "t9" }]);
    expect(fake.called("spotify_item")).toEqual([]);
  });

  it("a failed item look-up shows its sentence and nothing below it", async () => {
    fake.answers.spotify_links = () => [{ kind: "playlist", id: "p1", title: "Focus", image: null }];
    fake.answers.spotify_item = () => Promise.reject("Sign in to browse Spotify.");
    await showView();
    libraryRow("Focus").click();
    await settle();
    expect(alertText()).toBe("Sign in to browse Spotify.");
    expect(target.textContent).not.toContain("Opening from Spotify…");
    expect(target.querySelector(".page")?.textContent?.trim()).toBe("");
  });

  it("asks for a picture only once its element comes near the visible area", async () => {
    const watched: { node: Element; callback: IntersectionObserverCallback }[] = [];
    class Watcher {
      constructor(private callback: IntersectionObserverCallback) {}
      observe(node: Element) {
        watched.push({ node, callback: this.callback });
      }
      disconnect() {}
    }
    vi.stubGlobal("IntersectionObserver", Watcher);
    await showView();
    expect(fake.called("music_cover")).toEqual([]);
    const chill = watched.find((w) => libraryRow("Chill").contains(w.node))!;
    chill.callback([{ isIntersecting: true } as IntersectionObserverEntry], null as never);
    await settle();
    expect(fake.called("music_cover")).toEqual([{ path: `${A}/Morning Ridge.ogg`, size: 64 }]);
    vi.unstubAllGlobals();
  });
});
