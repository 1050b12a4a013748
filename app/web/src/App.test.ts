import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle, type FakeHost } from "./testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, withModalDialogs } from "./testing/stage";
import type { UiStore } from "./lib/store.svelte";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

compileFirst(() => import("./App.svelte"));

beforeEach(async () => {
  withModalDialogs();
  ({ fake, target } = await openStage());
  fake.answers.app_info = () => ({ version: "1.4.0", data_dir: "/data", client_versions: [] });
  fake.answers.get_settings = () => ({ theme: "dark", check_updates: false, accepted_terms: "" });
  fake.answers.list_accounts = () => [];
  fake.answers.list_instances = () => [];
  store = (await import("./lib/store.svelte")).store;
});

afterEach(closeStage);

describe("application frame", () => {
  it("places after the shell the new-instance dialog, the job list and the terms dialog, in that order", async () => {
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    store.newInstanceOpen = true;
    fake.emit("task-progress", { id: "task-1", label: "Getting Java 21", stage: "", done: 0, total: 0, bytes: 0 });
    await settle();
    const order = [...target.children].map((el) =>
      el.matches(".shell") ? "shell" : el.matches("dialog.terms") ? "terms" : el.matches("dialog.modal") ? "new instance" : el.matches(".jobs") ? "jobs" : el.tagName,
    );
    expect(order).toEqual(["shell", "new instance", "jobs", "terms"]);
    expect(target.querySelector("dialog.modal h2")?.textContent).toBe("New instance");
    expect(target.querySelector("dialog.terms")?.hasAttribute("open")).toBe(true);
    expect(target.querySelector(".jobs")?.textContent).toContain("Getting Java 21");
  });
});

describe("routes", () => {
  it.each([
    ["skins", "Skins"],
    ["screenshots", "Screenshots"],
    ["friends", "Friends"],
    ["studio", "Studio"],
  ])("shows the %s view under its own heading", async (name, heading) => {
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    store.go({ name });
    await settle();
    expect(target.querySelector("main h1")?.textContent).toBe(heading);
  });
});
