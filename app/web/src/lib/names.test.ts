// With two of a thing on screen, each control is named for its own: a
// screen reader's list of buttons that says "Dismiss" twice says nothing.
// And a game's end is said in the page's live region, which stays when the
// lines that told the run are gone.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle, subscribeStore, type FakeHost } from "../testing/fakeHost";
import { closeStage, mountOnStage, openStage, withModalDialogs } from "../testing/stage";
import { instanceSummary } from "../testing/instanceSummary";

let fake: FakeHost;
let target: HTMLElement;

beforeEach(async () => {
  withModalDialogs();
  ({ fake, target } = await openStage());
  const { store } = await import("./store.svelte");
  await subscribeStore(fake, store);
  store.instances = [instanceSummary({ id: "a", name: "Alpha" }), instanceSummary({ id: "b", name: "Beta" })];
});

afterEach(closeStage);

const names = (selector: string) => [...target.querySelectorAll(selector)].map((el) => el.getAttribute("aria-label") ?? el.textContent?.trim());

const shot = (instance: string, file: string) => ({
  instance_id: instance,
  instance_name: instance,
  file,
  path: `/data/instances/${instance}/screenshots/${file}`,
  modified_ms: 1,
  size: 10,
});

describe("two of a thing, two names", () => {
  it.each([
    [
      "a job card's Dismiss",
      async () => {
        mountOnStage((await import("./components/JobList.svelte")).default, { bottom: 0 });
        fake.emit("task-done", { id: "t1", label: "Installing Fabric", ok: false, error: "x" });
        fake.emit("task-done", { id: "t2", label: "Creating Alpha", ok: false, error: "y" });
      },
      ".job button[aria-label^='Dismiss']",
      ["Dismiss Installing Fabric", "Dismiss Creating Alpha"],
    ],
    [
      "a screenshot's Copy, Show file and Delete",
      async () => {
        fake.answers.list_screenshots = () => [shot("a", "one.png"), shot("b", "two.png")];
        mountOnStage((await import("../views/screenshots/ScreenshotsView.svelte")).default);
      },
      ".tools button",
      ["Copy image one.png", "Show one.png in the file manager", "Delete one.png", "Copy image two.png", "Show two.png in the file manager", "Delete two.png"],
    ],
  ])("%s", async (_what, mount, selector, expected) => {
    await mount();
    await settle();
    expect(names(selector)).toEqual(expected);
  });
});

describe("a game's end", () => {
  it.each([
    ["a normal end", { id: "a", state: "exited", code: 0 }, "Alpha has closed."],
    ["an end with an error", { id: "b", state: "exited", code: 1, error: "Java could not start." }, "Beta stopped: Java could not start."],
  ])("leaves %s in the page's live region", async (_what, exited, said) => {
    const { spoken } = await import("./announce.svelte");
    mountOnStage((await import("./components/Announcer.svelte")).default);
    fake.emit("game-state", { id: exited.id, state: "running" });
    await settle();
    fake.emit("game-state", exited);
    await settle(100);
    expect(spoken.text).toBe(said);
    const region = target.querySelector('[role="status"][aria-live="polite"]');
    expect(region?.textContent).toBe(said);
  });
});
