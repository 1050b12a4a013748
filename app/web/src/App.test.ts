import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { drops, fakeDropsModule } from "./testing/fakeDrops";
import { byText, settle, type FakeHost } from "./testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, withModalDialogs } from "./testing/stage";
import type { UiStore } from "./lib/store.svelte";

// The web view's drops, driven by the test.
vi.mock("./lib/drops", () => fakeDropsModule());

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

afterEach(() => {
  closeStage();
  vi.restoreAllMocks();
});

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

describe("dialog focus", () => {
  // New instance hands over to the import dialog and goes: the focus comes
  // back to what opened the first, not to the page's body.
  it.each([
    ["From other launchers", "launcher"],
    ["Import from file", "file"],
  ])("gives the focus back to what opened New instance when the import dialog it handed over to (%s) closes", async (_, route) => {
    const { TERMS_VERSION } = await import("./lib/legal/version");
    fake.answers.get_settings = () => ({ theme: "dark", check_updates: false, accepted_terms: TERMS_VERSION });
    fake.answers.minecraft_versions = () => [{ id: "1.21.11", release_time: "" }];
    fake.answers.detect_launchers = () => [];
    fake.answers.inspect_file = () => ({ launcher: "CurseForge pack", kind: "curseforge", name: "CF", minecraft: "1.21.1" });
    fake.dialogAnswer = "/p/cf.zip";
    // As in the browser, the page outside an open modal dialog is inert and
    // takes no focus.
    const focus = HTMLElement.prototype.focus;
    const inert = vi.spyOn(HTMLElement.prototype, "focus").mockImplementation(function (this: HTMLElement, options?: FocusOptions) {
      const modal = document.querySelector("dialog[open]");
      if (!modal || modal.contains(this)) focus.call(this, options);
    });
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    const opener = document.createElement("button");
    target.prepend(opener);
    opener.focus();
    store.newInstanceOpen = true;
    await settle();
    const press = (b: HTMLButtonElement) => {
      b.focus();
      b.click();
    };
    press(target.querySelector<HTMLButtonElement>(`[data-way="${route}"]`)!);
    await settle();
    if (route === "file") {
      press(byText(target, "button", "Open file") as HTMLButtonElement);
      await settle();
      await vi.dynamicImportSettled();
      await settle();
    }
    expect([store.importOpen, store.newInstanceOpen]).toEqual([true, false]);
    const dialog = target.querySelector<HTMLDialogElement>("dialog.modal[open]")!;
    press(dialog.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!);
    await settle();
    expect(store.importOpen).toBe(false);
    expect(document.activeElement).toBe(opener);
    inert.mockRestore();
  });
});

describe("terms gate", () => {
  it("lets no shortcut open anything until the terms are accepted", async () => {
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    expect(store.termsNeeded).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, cancelable: true }));
    await settle();
    expect(store.newInstanceOpen).toBe(false);
    expect(target.querySelector("dialog.modal")).toBeNull();

    const { TERMS_VERSION } = await import("./lib/legal/version");
    store.settings = { ...store.settings, accepted_terms: TERMS_VERSION };
    await settle();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, cancelable: true }));
    await settle();
    expect(store.newInstanceOpen).toBe(true);
  });
});

describe("file drops", () => {
  it("hands one drop to the open new-instance dialog alone, and to the library once it closes", async () => {
    const { TERMS_VERSION } = await import("./lib/legal/version");
    fake.answers.get_settings = () => ({ theme: "dark", check_updates: false, accepted_terms: TERMS_VERSION });
    fake.answers.minecraft_versions = () => [{ id: "1.21.11", release_time: "" }];
    fake.answers.inspect_file = () => ({ launcher: "Modrinth pack", kind: "mrpack", name: "Pack", minecraft: "" });
    let job = 0;
    fake.answers.create_instance = () => `task-${++job}`;
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    store.newInstanceOpen = true;
    await settle();
    target.querySelector<HTMLButtonElement>('[data-way="file"]')!.click();
    await settle();

    drops.onDrop!(["/p/one.mrpack"]);
    await settle();
    expect(fake.called("inspect_file")).toEqual([{ path: "/p/one.mrpack" }]);
    expect(fake.called("create_instance")).toHaveLength(1);
    expect(store.newInstanceOpen).toBe(false);

    drops.onDrop!(["/p/two.mrpack"]);
    await settle();
    expect(fake.called("inspect_file")).toEqual([{ path: "/p/one.mrpack" }, { path: "/p/two.mrpack" }]);
    expect(fake.called("create_instance")).toHaveLength(2);
  });
});

describe("player bar place", () => {
  it("pads the view area exactly while the bar shows", async () => {
    let playing: unknown = null;
    fake.answers.media_now = () => playing;
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    const main = target.querySelector("main")!;
    expect(target.querySelector("section.bar")).toBeNull();
    expect(main.classList.contains("docked")).toBe(false);

    // The launcher tells the page when the system's media session changed.
    playing = { app: "Spotify", title: "Morning Ridge", artist: "", album: "", playing: true, position_ms: 0, duration_ms: 0, can_seek: false, can_next: true, can_previous: true };
    fake.emit("media-changed", null);
    await settle();
    expect(target.querySelector("section.bar")?.getAttribute("aria-label")).toBe("Playing in Spotify");
    expect(main.classList.contains("docked")).toBe(true);

    playing = null;
    fake.emit("media-changed", null);
    await settle();
    expect(target.querySelector("section.bar")).toBeNull();
    expect(main.classList.contains("docked")).toBe(false);
  });

  it("shows the music view on the page \"music\"", async () => {
    fake.answers.music_library = () => ({ folders: [], tracks: [] });
    fake.answers.spotify_links = () => [];
    const App = (await import("./App.svelte")).default;
    mountOnStage(App);
    await settle();
    store.go({ name: "music" });
    await settle();
    expect(target.querySelector("main h2")?.textContent).toBe("Your library");
    expect(fake.called("music_library")).toHaveLength(1);
  });
});

describe("views loaded when first shown", () => {
  // A view's module that cannot be fetched says so in the view's place, and
  // the view is fetched again when it is shown again.
  it("tells a view that could not be loaded, and loads it when it is shown again", async () => {
    let fails = true;
    vi.doMock("./views/friends/FriendsView.svelte", async (load) => {
      if (fails) throw new Error("Failed to fetch dynamically imported module");
      return load();
    });
    try {
      const App = (await import("./App.svelte")).default;
      mountOnStage(App);
      await settle();
      store.go({ name: "friends" });
      await settle();
      expect(target.querySelector("main [role=alert]")?.textContent).toContain("This view could not be loaded: ");
      expect(target.querySelector("main h1")).toBeNull();

      fails = false;
      // The mock's factory loads the real module, an import the settling
      // does not wait for; a cold one (a full run's first) outlasts it.
      // Loaded here first, the view's second showing finds it loaded.
      await import("./views/friends/FriendsView.svelte");
      store.go({ name: "library" });
      await settle();
      store.go({ name: "friends" });
      await settle();
      expect(target.querySelector("main [role=alert]")).toBeNull();
      expect(target.querySelector("main h1")?.textContent).toBe("Friends");
    } finally {
      vi.doUnmock("./views/friends/FriendsView.svelte");
    }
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
