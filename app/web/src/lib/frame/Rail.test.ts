import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle, type FakeHost } from "../../testing/fakeHost";
import { FakeAudio } from "../../testing/fakeAudio";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { MusicTrack } from "../host/records";

let fake: FakeHost;
let target: HTMLElement;

const track = (n: number): MusicTrack => ({ path: `/m/${n}.ogg`, title: `Song ${n}`, artist: "Kolm", album: "", duration_ms: 125_000, folder: "/m" });

compileFirst(() => import("./Rail.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
});

afterEach(closeStage);

describe("navigation rail", () => {
  it("marks Music with a dot titled by the song while the page's player plays, and only then", async () => {
    fake.answers.music_library = () => ({ folders: ["/m"], tracks: [track(1), track(2)] });
    const { musicPlayer } = await import("../music/player.svelte");
    const audio = new FakeAudio();
    musicPlayer.makeAudio = () => audio as unknown as HTMLAudioElement;
    mountOnStage((await import("./Rail.svelte")).default);
    await settle();
    const dots = () => [...target.querySelectorAll<HTMLElement>("nav.rail .playing")];
    const music = [...target.querySelectorAll("nav.rail button.item")].find((b) => b.textContent?.trim() === "Music")!;
    expect(dots()).toEqual([]);

    await musicPlayer.load();
    musicPlayer.play(musicPlayer.tracks, 0);
    await settle();
    expect(dots().map((d) => [music.contains(d), d.title])).toEqual([[true, "Playing: Song 1"]]);

    musicPlayer.next();
    await settle();
    expect(dots().map((d) => d.title)).toEqual(["Playing: Song 2"]);

    // Paused, the track stays current, but nothing plays.
    audio.pause();
    await settle();
    expect(musicPlayer.current?.title).toBe("Song 2");
    expect(dots()).toEqual([]);
  });
});
