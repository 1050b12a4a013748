import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle, type FakeHost } from "../../testing/fakeHost";
import { FakeAudio } from "../../testing/fakeAudio";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { MediaNow, MusicTrack } from "../host/records";

let fake: FakeHost;
let target: HTMLElement;

const spotify = (over: Partial<MediaNow> = {}): MediaNow => ({
  app: "Spotify",
  title: "Morning Ridge",
  artist: "Lake Arlow",
  album: "Highlands",
  playing: true,
  position_ms: 10_000,
  duration_ms: 200_000,
  can_seek: true,
  can_next: true,
  can_previous: false,
  ...over,
});

const track = (n: number): MusicTrack => ({ path: `/m/${n}.ogg`, title: `Song ${n}`, artist: "Kolm", album: "", duration_ms: 125_000, folder: "/m" });

compileFirst(() => import("./PlayerBar.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
});

afterEach(closeStage);

let shown: { value: boolean };

async function showBar() {
  const PlayerBar = (await import("./PlayerBar.svelte")).default;
  shown = { value: false };
  const props = {
    get shown() {
      return shown.value;
    },
    set shown(v: boolean) {
      shown.value = v;
    },
  };
  mountOnStage(PlayerBar, props);
  await settle();
}

const bar = () => target.querySelector<HTMLElement>("section.bar");
const button = (label: string) => bar()!.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const seekSlider = () => bar()!.querySelector<HTMLInputElement>('input[aria-label="Position in the song"]');
const time = () => bar()!.querySelector(".time")?.textContent;
// The launcher's word that the system's media session changed.
async function changed() {
  fake.emit("media-changed", null);
  await settle();
}

describe("player bar", () => {
  it("is hidden while nothing plays anywhere", async () => {
    fake.answers.media_now = () => null;
    await showBar();
    expect(bar()).toBeNull();
    expect(shown.value).toBe(false);
  });

  it("shows another application's item and sends its controls to the back end", async () => {
    fake.answers.media_now = () => spotify();
    fake.answers.media_cover = () => "data:image/png;base64,AA";
    await showBar();
    expect(shown.value).toBe(true);
    expect(bar()!.getAttribute("aria-label")).toBe("Playing in Spotify");
    expect(bar()!.querySelector(".text strong")?.textContent).toBe("Morning Ridge");
    expect(bar()!.querySelector(".text span")?.textContent).toBe("Lake Arlow · Spotify");
    expect(bar()!.querySelector<HTMLImageElement>(".cover img")?.src).toBe("data:image/png;base64,AA");
    expect(button("Previous").disabled).toBe(true);
    expect(button("Pause")).toBeTruthy();
    expect(bar()!.querySelector('[aria-label="Shuffle"], [aria-label="Volume"]')).toBeNull();
    expect(time()).toBe("0:10 / 3:20");

    const polls = fake.called("media_now").length;
    button("Next").click();
    await settle();
    expect(fake.called("media_control")).toEqual([{ action: "next", positionMs: null }]);
    await settle(300);
    expect(fake.called("media_now").length).toBe(polls + 1);

    const slider = seekSlider()!;
    slider.value = "60000";
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(fake.called("media_control").at(-1)).toEqual({ action: "seek", positionMs: 60000 });
    expect(time()).toBe("1:00 / 3:20");
  });

  it("carries the position forward every 250 ms between readings and never past the end", async () => {
    fake.answers.media_now = () => spotify({ position_ms: 199_000 });
    await showBar();
    expect(time()).toBe("3:19 / 3:20");
    await settle(500);
    expect(time()).toBe("3:19 / 3:20");
    await settle(750);
    expect(time()).toBe("3:20 / 3:20");
    const { systemMedia } = await import("../music/systemMedia.svelte");
    expect(systemMedia.ms).toBe(200_000);
  });

  it.each([
    ["no duration: no time, an empty line, no slider", { duration_ms: 0 }, false, false, "0%"],
    ["no seeking: progress without a slider", { can_seek: false }, true, false, "5%"],
  ])("%s", async (_what, over, hasTime, hasSlider, fill) => {
    fake.answers.media_now = () => spotify(over);
    await showBar();
    expect(!!bar()!.querySelector(".time")).toBe(hasTime);
    expect(!!seekSlider()).toBe(hasSlider);
    expect(bar()!.querySelector<HTMLElement>(".fill")!.style.width).toBe(fill);
  });

  it("fetches the cover again only when another item plays", async () => {
    let now = spotify();
    fake.answers.media_now = () => now;
    fake.answers.media_cover = () => "data:cover";
    await showBar();
    now = spotify({ playing: false });
    await changed();
    now = spotify({ playing: true });
    await changed();
    expect(fake.called("media_cover")).toHaveLength(1);
    now = spotify({ title: "Quiet Mines" });
    await changed();
    expect(fake.called("media_cover")).toHaveLength(2);
  });

  it("leaves system mode when a reading fails and comes back with the next", async () => {
    let fail = false;
    fake.answers.media_now = () => (fail ? Promise.reject("bus gone") : spotify());
    await showBar();
    fail = true;
    await changed();
    expect(bar()).toBeNull();
    expect(shown.value).toBe(false);
    fail = false;
    await changed();
    expect(bar()!.getAttribute("aria-label")).toBe("Playing in Spotify");
  });

  it("reads again after a failed reading, 1.5 s first and longer after each further failure, with no change to hear", async () => {
    let fail = true;
    fake.answers.media_now = () => (fail ? Promise.reject("bus gone") : spotify({ playing: false }));
    await showBar();
    const reads = () => fake.called("media_now").length;
    expect([reads(), bar()]).toEqual([1, null]);
    await settle(1499);
    expect(reads()).toBe(1);
    await settle(1);
    expect(reads()).toBe(2);
    await settle(2999);
    expect(reads()).toBe(2);
    await settle(1);
    expect(reads()).toBe(3);
    fail = false;
    await settle(6000);
    expect(reads()).toBe(4);
    expect(bar()!.getAttribute("aria-label")).toBe("Playing in Spotify");
    // Read right again, the launcher's word is awaited as before.
    await settle(120_000);
    expect(reads()).toBe(4);
  });

  it("reads again on its own, slower while nothing changes, where the launcher has no watch", async () => {
    let now = spotify();
    fake.answers.media_watching = () => false;
    fake.answers.media_now = () => now;
    await showBar();
    const reads = () => fake.called("media_now").length;
    expect(reads()).toBe(1);
    await settle(1500);
    expect(reads()).toBe(2);
    await settle(2999);
    expect(reads()).toBe(2);
    await settle(1);
    expect(reads()).toBe(3);
    now = spotify({ title: "Quiet Mines" });
    await settle(6000);
    expect(reads()).toBe(4);
    expect(bar()!.querySelector(".text strong")?.textContent).toBe("Quiet Mines");
    // A change starts the wait short again.
    await settle(1500);
    expect(reads()).toBe(5);
    expect(fake.called("media_watching")).toHaveLength(1);
  });

  it("reads media_now when the launcher says the session changed, never on a timer", async () => {
    let now: ReturnType<typeof spotify> | null = null;
    fake.answers.media_now = () => now;
    fake.answers.music_library = () => ({ folders: ["/m"], tracks: [track(1)] });
    const { systemMedia } = await import("../music/systemMedia.svelte");
    await showBar();
    expect(fake.called("media_now")).toHaveLength(1);
    // Nothing plays and nothing changes: no timer at all, no reading.
    expect(vi.getTimerCount()).toBe(0);
    await settle(6000);
    expect(fake.called("media_now")).toHaveLength(1);

    // A player starts: one reading, and the tick runs while it plays.
    now = spotify();
    await changed();
    expect(fake.called("media_now")).toHaveLength(2);
    expect(bar()!.querySelector(".text strong")?.textContent).toBe("Morning Ridge");
    expect(vi.getTimerCount()).toBe(1);
    now = spotify({ title: "Quiet Mines" });
    await changed();
    expect(bar()!.querySelector(".text strong")?.textContent).toBe("Quiet Mines");
    now = spotify({ playing: false });
    await changed();
    expect(vi.getTimerCount()).toBe(0);

    // The own player takes the bar, paused or not: no polls meanwhile.
    const { musicPlayer } = await import("../music/player.svelte");
    const audio = new FakeAudio();
    musicPlayer.makeAudio = () => audio as unknown as HTMLAudioElement;
    await musicPlayer.load();
    musicPlayer.play(musicPlayer.tracks, 0);
    await settle();
    const polls = fake.called("media_now").length;
    await changed();
    await settle(6000);
    expect(fake.called("media_now")).toHaveLength(polls);
    expect(systemMedia.tickTimer).toBeUndefined();

    // Its queue runs out: the bar polls again at once.
    now = spotify();
    audio.end();
    await settle();
    expect(fake.called("media_now")).toHaveLength(polls + 1);
    expect(bar()!.getAttribute("aria-label")).toBe("Playing in Spotify");
  });

  it("shows the own player first and falls back to the system item when its queue runs out", async () => {
    fake.answers.media_now = () => spotify();
    fake.answers.music_library = () => ({ folders: ["/m"], tracks: [track(1), track(2)] });
    const { musicPlayer } = await import("../music/player.svelte");
    const audio = new FakeAudio();
    musicPlayer.makeAudio = () => audio as unknown as HTMLAudioElement;
    await musicPlayer.load();
    musicPlayer.play(musicPlayer.tracks, 1);
    await showBar();
    expect(bar()!.getAttribute("aria-label")).toBe("Now playing");
    expect(bar()!.querySelector(".text strong")?.textContent).toBe("Song 2");
    expect(bar()!.querySelector(".text span")?.textContent).toBe("Kolm");
    expect(time()).toBe("0:00 / 2:05");
    expect(button("Repeat off").title).toBe("Repeat off");

    button("Repeat off").click();
    button("Shuffle").click();
    await settle();
    expect(button("Repeat all").title).toBe("Repeat all");
    expect(button("Shuffle").getAttribute("aria-pressed")).toBe("true");
    button("Repeat all").click();
    await settle();
    expect(button("Repeat this song").title).toBe("Repeat this song");
    button("Repeat this song").click();
    await settle();

    button("Mute").click();
    await settle();
    expect(musicPlayer.volume).toBe(0);
    expect(button("Unmute")).toBeTruthy();
    button("Unmute").click();
    const volume = bar()!.querySelector<HTMLInputElement>('input[aria-label="Volume"]')!;
    volume.value = "0.35";
    volume.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(audio.volume).toBe(0.35);
    expect(volume.getAttribute("aria-valuetext")).toBe("35%");

    const slider = seekSlider()!;
    slider.value = "30";
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(audio.currentTime).toBe(30);
    expect(slider.getAttribute("aria-valuetext")).toBe("0:30 of 2:05");

    // The paused own track keeps the bar while Spotify plays.
    button("Pause").click();
    await settle();
    expect(bar()!.getAttribute("aria-label")).toBe("Now playing");
    button("Play").click();
    expect(musicPlayer.playing).toBe(true);
    // Shuffle put the current song first: one more song, then the end.
    audio.end();
    expect(musicPlayer.current?.title).toBe("Song 1");
    audio.end();
    await settle();
    expect(musicPlayer.current).toBeNull();
    expect(bar()!.getAttribute("aria-label")).toBe("Playing in Spotify");
    expect(shown.value).toBe(true);
  });

  it("opens the music page from the cover and the text", async () => {
    fake.answers.media_now = () => spotify();
    const { store } = await import("../store.svelte");
    await showBar();
    button("Open Music").click();
    expect(store.page.name).toBe("music");
    store.page = { name: "library" };
    bar()!.querySelector<HTMLButtonElement>("button.text")!.click();
    expect(store.page.name).toBe("music");
  });
});
