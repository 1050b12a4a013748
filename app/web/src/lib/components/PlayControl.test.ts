import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../store.svelte";
import { instanceSummary } from "../../testing/instanceSummary";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let svelte: typeof import("svelte");
const flushSync = () => svelte.flushSync();

const SAMPLE = instanceSummary({ id: "a", name: "Alpha", tarnwick_client: true, client_available: true, fps_boost: false });

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
  store = (await import("../store.svelte")).store;
  await subscribeStore(fake, store);
  store.instances = [{ ...SAMPLE }];
});

afterEach(closeStage);

async function show(props: { id: string; big?: boolean }) {
  const PlayControl = (await import("./PlayControl.svelte")).default;
  mountOnStage(PlayControl, props);
  flushSync();
}

describe("play control", () => {
  it("plays through the installed-mods check and the launch, then shows the live stages", async () => {
    await show({ id: "a" });
    byText(target, "button", "Play").click();
    await settle();
    expect(fake.calls.map(([c]) => c)).toEqual(["check_mods", "launch_instance"]);
    expect(fake.called("launch_instance")).toEqual([{ id: "a" }]);

    fake.emit("game-state", { id: "a", state: "running" });
    fake.emit("game-mark", { id: "a", name: "spawned", ms: 160 });
    flushSync();
    const live = target.querySelector('[role="status"]')!;
    expect(live.getAttribute("aria-live")).toBe("polite");
    expect(live.textContent).toContain("Loading Fabric and mods");
    expect(live.textContent).not.toContain("to title");

    fake.emit("game-mark", { id: "a", name: "title_first_render", ms: 12010 });
    flushSync();
    expect(live.textContent).toContain("On the title screen");
    expect(live.textContent).toContain("12.0 s to title");

    target.querySelector<HTMLButtonElement>('button[aria-label="Stop the game"]')!.click();
    await settle();
    expect(fake.called("stop_instance")).toEqual([{ id: "a" }]);

    fake.emit("game-state", { id: "a", state: "exited", code: 0 });
    flushSync();
    expect(target.querySelector('[role="status"]')).toBeNull();
    byText(target, "button", "Play");
  });

  it("tells the stage without the in-game client's marks as just running", async () => {
    store.instances = [{ ...SAMPLE, tarnwick_client: false }];
    store.runs.a = { state: "running", marks: { spawned: 100, client_init: 5000 }, error: null, code: null, log: [], dismissed: false };
    await show({ id: "a", big: true });
    expect(target.querySelector('[role="status"]')!.textContent).toContain("Running");
  });

  it.each([
    [false, "false", "FPS boost: start the game with FPS Mode on Maximum.", true],
    [true, "true", "FPS boost is on: the game starts with FPS Mode on Maximum. Press to turn it off.", false],
  ])("an FPS toggle with boost %s reads pressed %s and sends only the opposite", async (on, pressed, title, sent) => {
    store.instances = [{ ...SAMPLE, fps_boost: on }];
    await show({ id: "a" });
    const fps = byText(target, "button", "FPS");
    expect(fps.getAttribute("aria-pressed")).toBe(pressed);
    expect(fps.title).toBe(title);
    fps.click();
    await settle();
    expect(fake.called("update_instance")).toEqual([{ id: "a", patch: { fps_boost: sent } }]);
    expect(fake.called("list_instances")).toHaveLength(1);
  });

  it("puts a failed FPS toggle into the store's error and still refreshes", async () => {
    fake.answers.update_instance = () => Promise.reject("Close the game before changing it.");
    await show({ id: "a" });
    byText(target, "button", "FPS").click();
    await settle();
    expect(store.error).toBe("Close the game before changing it.");
    expect(fake.called("list_instances")).toHaveLength(1);
  });

  // Every card has a Play and an FPS: each says whose it is, and the focus
  // goes from Play to the Stop that takes its place, and back.
  it("names Play and FPS by the instance and keeps the focus when they swap with Stop", async () => {
    await show({ id: "a" });
    const play = target.querySelector<HTMLButtonElement>("button.play")!;
    expect(play.getAttribute("aria-label")).toBe("Play Alpha");
    expect(target.querySelector("button.fps")!.getAttribute("aria-label")).toBe("FPS boost for Alpha");
    play.focus();
    play.click();
    await settle();
    fake.emit("game-state", { id: "a", state: "running" });
    flushSync();
    const stop = target.querySelector<HTMLButtonElement>('button[aria-label="Stop the game"]')!;
    expect(document.activeElement).toBe(stop);
    stop.click();
    await settle();
    fake.emit("game-state", { id: "a", state: "exited", code: 0 });
    flushSync();
    expect(document.activeElement).toBe(target.querySelector("button.play"));
  });

  it("takes a focus on Stop to Play when the game ends by itself", async () => {
    store.runs.a = { state: "running", marks: {}, error: null, code: null, log: [], dismissed: false };
    await show({ id: "a" });
    target.querySelector<HTMLButtonElement>('button[aria-label="Stop the game"]')!.focus();
    fake.emit("game-state", { id: "a", state: "exited", code: 0 });
    flushSync();
    expect(document.activeElement).toBe(target.querySelector("button.play"));
  });

  it("has no FPS toggle without the in-game client, and keeps its clicks to itself", async () => {
    store.instances = [{ ...SAMPLE, tarnwick_client: false }];
    const outer = vi.fn();
    document.body.addEventListener("click", outer);
    await show({ id: "a" });
    expect(target.textContent).not.toContain("FPS");
    byText(target, "button", "Play").click();
    expect(outer).not.toHaveBeenCalled();
  });
});
