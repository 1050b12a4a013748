import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../store.svelte";
import { instanceSummary } from "../../testing/instanceSummary";
import type { FailureClass } from "../host/records";

let store: UiStore;
let target: HTMLElement;
let fake: FakeHost;

beforeEach(async () => {
  ({ target, fake } = await openStage());
  store = (await import("../store.svelte")).store;
  store.instances = [instanceSummary({ id: "a", name: "Alpha" })];
});

afterEach(closeStage);

async function showFailed(error: string, failure?: FailureClass) {
  store.runs = { a: { state: "exited", marks: {}, error, failure: failure ?? null, code: null, log: [], dismissed: false } };
  const Bar = (await import("./StatusBar.svelte")).default;
  mountOnStage(Bar);
  await settle();
  return target.querySelector(".doing.err")!.textContent;
}

describe("status bar", () => {
  it("tells a failed start's network failure as a sentence, with the launcher's text after it", async () => {
    const raw = "download failed: https://piston-data.mojang.com/v1/x.jar: Empty reply from server";
    expect(await showFailed(raw, { kind: "broke_off", host: "piston-data.mojang.com" })).toBe(`The connection to piston-data.mojang.com broke off. Try again in a moment. ${raw}`);
  });

  it("shows any other failure as it is", async () => {
    expect(await showFailed("Java 21 was not found.")).toBe("Java 21 was not found.");
    // Words of a network failure without the launcher's kind for it.
    const raw = "download failed: https://a.example/x: Empty reply from server";
    expect(await showFailed(raw)).toBe(raw);
  });

  it("shows the steps a game reached before the page loaded, as the launcher kept them", async () => {
    fake.answers.list_instances = () => [instanceSummary({ id: "a", name: "Alpha", running: true, run_marks: [["checked", 3], ["spawned", 160], ["prelaunch", 2050]] })];
    await store.refresh();
    mountOnStage((await import("./StatusBar.svelte")).default);
    await settle();
    const phases = [...target.querySelectorAll(".phases li")].map((li) => [li.className.includes("on"), li.textContent!.replace(/\s+/g, " ").trim()]);
    expect(phases).toEqual([
      [true, "Java 0.2 s"],
      [true, "Fabric 2.0 s"],
      [false, "Minecraft –"],
      [false, "Resources –"],
      [false, "Title screen –"],
    ]);
    expect(target.querySelector(".doing")!.textContent).toBe("Starting Minecraft");
  });
});
