import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Host } from "./host/host";
import type { UiStore as Store } from "./store.svelte";

type Answer = (args: any) => unknown;

let answers: Record<string, Answer>;
let calls: [string, any][];
let handlers: Map<string, ((payload: unknown) => void)[]>;
let windowOps: { theme: unknown[]; background: string[] };
let opens: (() => void)[];
let mod: typeof import("./store.svelte");
let store: Store;

function emit(event: string, payload: unknown = null) {
  for (const h of handlers.get(event) ?? []) h(payload);
}

const called = (command: string) => calls.filter(([c]) => c === command).map(([, a]) => a);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(async () => {
  vi.useFakeTimers();
  history.replaceState(null, "");
  answers = {};
  calls = [];
  handlers = new Map();
  windowOps = { theme: [], background: [] };
  opens = [];
  const host: Host = {
    async invoke(command, args) {
      calls.push([command, args]);
      const answer = answers[command];
      return answer ? answer(args) : null;
    },
    listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => {};
    },
    fileUrl: (p) => p,
    dialog: async () => null,
    platform: "linux",
    onEventsOpen(handler) {
      opens.push(handler);
      return () => {};
    },
    window: {
      close: async () => {},
      setTheme: async (t) => void windowOps.theme.push(t),
      setBackgroundColor: async (c) => void windowOps.background.push(c),
    },
  };
  window.__TW_HOST__ = host;
  vi.resetModules();
  mod = await import("./store.svelte");
  // Loaded ahead so that the window calls land within one settle.
  await import("./host/window");
  store = new mod.UiStore();
  // A start-up whose first answers fail still leaves the events subscribed,
  // which is all the tests of event handling need.
  answers.app_info = () => Promise.reject("offline");
  await store.init();
  answers = {};
  calls = [];
});

// For the start-up itself: a store that has not started yet.
function unstarted() {
  handlers = new Map();
  calls = [];
  store = new mod.UiStore();
}

afterEach(() => {
  vi.useRealTimers();
  delete window.__TW_HOST__;
  delete document.documentElement.dataset.theme;
});

const INFO = { version: "1.0.5", data_dir: "/d", client_versions: ["1.21.11"] };
const SETTINGS = { offline_name: "Steve", theme: "dark", check_updates: true, accepted_terms: "v1" };

function startable() {
  answers.app_info = () => INFO;
  answers.get_settings = () => ({ ...SETTINGS });
  answers.list_accounts = () => [
    { uuid: "a", name: "A", skin_url: null, active: false },
    { uuid: "b", name: "B", skin_url: null, active: true },
  ];
  answers.list_instances = () => [{ id: "one", name: "One", client_available: true, tarnwick_client: true }];
}

describe("coming back to the page", () => {
  it("reads the instances and the shown content again on focus and when the page shows again, one reading at a time", async () => {
    unstarted();
    startable();
    await store.init();
    let mods = 0;
    answers.list_instances = () => [{ id: "one", name: "One", mod_count: mods }];
    const version = store.contentVersion;
    mods = 2;
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(store.instances[0].mod_count).toBe(2);
    expect(store.contentVersion).toBe(version + 1);

    let shown: DocumentVisibilityState = "hidden";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => shown });
    try {
      mods = 3;
      document.dispatchEvent(new Event("visibilitychange"));
      await settle();
      expect(store.instances[0].mod_count).toBe(2);
      shown = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
      await settle();
      expect(store.instances[0].mod_count).toBe(3);
      expect(store.contentVersion).toBe(version + 2);
    } finally {
      delete (document as any).visibilityState;
    }
  });
});

describe("start-up", () => {
  it("subscribes in order, loads settings, accounts and instances, then checks for an update 4 s later", async () => {
    unstarted();
    startable();
    answers.check_update = () => ({ current: "1.0.5", version: "1.1.0" });
    const finished = store.init();
    expect([...handlers.keys()]).toEqual([
      "task-progress", "task-done", "game-state", "accounts-changed", "skins-changed",
      "theme-changed", "open-accounts", "fps-result", "game-mark", "game-log",
    ]);
    await expect(finished).resolves.toBe(true);
    expect(calls.slice(0, 3).map(([c]) => c).sort()).toEqual(["app_info", "get_settings", "list_accounts"]);
    expect(calls[3][0]).toBe("list_instances");
    expect(store.info).toEqual(INFO);
    expect(store.settingsLoaded).toBe(true);
    expect(store.loaded).toBe(true);
    expect(store.activeAccount?.uuid).toBe("b");
    expect(document.documentElement.dataset.theme).toBe("dark");
    await settle();
    expect(windowOps).toEqual({ theme: ["dark"], background: ["#17181d"] });

    await vi.advanceTimersByTimeAsync(3999);
    expect(called("check_update")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.update?.version).toBe("1.1.0");
  });

  it("stops at a failed first answer and keeps the defaults", async () => {
    unstarted();
    startable();
    answers.get_settings = () => Promise.reject("Cannot read settings.");
    await expect(store.init()).resolves.toBe(false);
    expect(store.settingsLoaded).toBe(false);
    expect(store.settings).toEqual(mod.DEFAULT_SETTINGS);
    expect(store.info).toBeNull();
    expect(store.loaded).toBe(false);
    expect(document.documentElement.dataset.theme).toBeUndefined();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(called("check_update")).toHaveLength(0);
    expect(called("list_instances")).toHaveLength(0);
  });

  // The switch's class keeps every control from easing into new colours; taken
  // off two frames later it restyles the whole page, so it goes on only when a
  // colour changes: not for the first theme when that is the sheet's own dark.
  it.each([
    ["dark", "dark", false],
    ["oled", "oled", true],
    ["light", "light", true],
  ])("sets a first theme of %s as %s, through the switch's class: %s", async (theme, attribute, switched) => {
    unstarted();
    startable();
    answers.get_settings = () => ({ ...SETTINGS, theme });
    const root = document.documentElement;
    const classes: string[] = [];
    const seen = new MutationObserver(() => classes.push(root.className));
    seen.observe(root, { attributes: true, attributeFilter: ["class"] });
    try {
      await store.init();
      // Well past the two frames the class lasts.
      await vi.advanceTimersByTimeAsync(200);
      seen.takeRecords();
      expect(root.dataset.theme).toBe(attribute);
      expect(classes.some((c) => c.includes("theme-switch"))).toBe(switched);
      expect(root.classList.contains("theme-switch")).toBe(false);
    } finally {
      seen.disconnect();
    }
  });

  it.each([
    ["oled", "oled", "dark", "#000000"],
    ["dark", "dark", "dark", "#17181d"],
    ["light", "light", "light", "#f5f3ee"],
    ["system", "light", null, "#f5f3ee"],
  ])("theme-changed %s gives %s, window %s on %s", async (theme, attribute, windowTheme, background) => {
    unstarted();
    startable();
    await store.init();
    await settle();
    windowOps.theme = [];
    windowOps.background = [];
    emit("theme-changed", theme);
    await settle();
    expect(store.settings.theme).toBe(theme);
    expect(store.settings.offline_name).toBe("Steve");
    expect(document.documentElement.dataset.theme).toBe(attribute);
    expect(windowOps).toEqual({ theme: [windowTheme], background: [background] });
  });
});

describe("navigation", () => {
  it.each([
    ["library", { name: "library" }, []],
    ["settings", { name: "library" }, ["instant_warm"]],
    ["library", { name: "instance", id: "one", tab: "content" }, ["instant_cool"]],
    ["library", { name: "browse", target: null }, ["instant_cool"]],
    ["library", { name: "skins" }, []],
    ["instance", { name: "settings" }, []],
  ])("from %s to %j calls %j", async (from, to, expected) => {
    store.page = { name: from } as any;
    answers.instant_cool = () => Promise.reject("no warm game");
    store.go(to as any);
    await settle();
    expect(store.page).toEqual(to);
    expect(calls.map(([c]) => c)).toEqual(expected);
  });
});

describe("the view after a reload", () => {
  it.each([
    [{ name: "instance", id: "one", tab: "files" }],
    [{ name: "browse", target: "one" }],
    [{ name: "browse", target: null }],
    [{ name: "settings" }],
    [{ name: "music" }],
  ])("comes back to %j", (to) => {
    store.go(to as any);
    expect(new mod.UiStore().page).toEqual(to);
    expect(mod.keptPage()).toEqual(to);
  });

  it.each<[string, unknown, object]>([
    ["nothing kept", null, { name: "library" }],
    ["another page's state", { other: 1 }, { name: "library" }],
    ["an unknown view", { tarnwickPage: { name: "nowhere" } }, { name: "library" }],
    ["an instance without an id", { tarnwickPage: { name: "instance", tab: "files" } }, { name: "library" }],
    ["an instance with an odd tab", { tarnwickPage: { name: "instance", id: "one", tab: "x" } }, { name: "instance", id: "one", tab: "logs" }],
    ["a browse target that is no text", { tarnwickPage: { name: "browse", target: 5 } }, { name: "browse", target: null }],
    ["extra keys", { tarnwickPage: { name: "skins", evil: "x" } }, { name: "skins" }],
  ])("starts from the library or a clean record for %s", (_, state, expected) => {
    history.replaceState(state, "");
    expect(new mod.UiStore().page).toEqual(expected);
  });

  it("keeps what else the history entry holds", () => {
    history.replaceState({ other: 1 }, "");
    store.go({ name: "skins" });
    expect(history.state).toEqual({ other: 1, tarnwickPage: { name: "skins" } });
  });
});

describe("jobs", () => {
  const done = (id: string, extra: object = {}) => ({ id, label: "Creating X", ok: true, result: null, ...extra });

  it.each(["done first", "wait first"])("waitTask resolves with the payload, %s", async (order) => {
    const payload = done("task-1", { result: { instance_id: "x" } });
    let waited: Promise<unknown>;
    if (order === "done first") {
      emit("task-done", payload);
      waited = store.waitTask("task-1");
    } else {
      waited = store.waitTask("task-1");
      emit("task-done", payload);
    }
    await expect(waited).resolves.toEqual(payload);
    expect(store.done.size).toBe(0);
    expect(store.waiters.size).toBe(0);
  });

  it("resolves every wait on one job", async () => {
    const first = store.waitTask("task-2");
    const second = store.waitTask("task-2");
    emit("task-done", done("task-2"));
    await expect(Promise.all([first, second])).resolves.toEqual([done("task-2"), done("task-2")]);
  });

  it("a done event without progress makes a finished row", () => {
    emit("task-done", done("task-3", { ok: false, error: "Close the game first.", result: undefined }));
    expect(store.tasks).toEqual([
      { id: "task-3", label: "Creating X", stage: "", link: null, done: 0, failed: 0, total: 0, bytes: 0, finished: true, ok: false, error: "Close the game first.", note: null },
    ]);
  });

  it("progress updates the row it made", () => {
    const progress = { id: "task-4", label: "Getting Java 21", stage: "", done: 0, failed: 0, total: 0, bytes: 0 };
    emit("task-progress", progress);
    emit("task-progress", { ...progress, label: "ignored", stage: "Downloading", done: 3, failed: 1, total: 9, bytes: 1200 });
    expect(store.tasks).toEqual([
      { ...progress, stage: "Downloading", link: null, done: 3, failed: 1, total: 9, bytes: 1200, finished: false, ok: false, error: null, note: null },
    ]);
  });

  const names = (n: number) => Array.from({ length: n }, (_, i) => `f${i}.jar`);

  it.each([
    [{ report: { skipped: [], unmatched_files: [] } }, null],
    [{}, null],
    [null, null],
    [{ report: { unmatched_files: names(4) } }, "Not on Modrinth, left out: f0.jar, f1.jar, f2.jar, f3.jar"],
    [{ report: { unmatched_files: names(5) } }, "Not on Modrinth, left out: f0.jar, f1.jar, f2.jar, f3.jar and 1 more"],
    [{ report: { unmatched_files: names(6) } }, "Not on Modrinth, left out: f0.jar, f1.jar, f2.jar, f3.jar and 2 more"],
    [{ report: { skipped: ["sodium"] }, skipped: ["iris"] }, "No build for this version: sodium, iris"],
    [{ skipped: ["iris"] }, "No build for this version: iris"],
    [{ report: { skipped: ["lithium"], unmatched_files: names(2) } }, "No build for this version: lithium"],
  ])("result %j gives the note %j", (result, note) => {
    emit("task-done", done("task-5", { result }));
    expect(store.tasks[0].note).toBe(note);
  });

  it.each([
    ["a success without a note", { ok: true, result: { instance_id: "x" } }, false],
    ["a failure", { ok: false, error: "boom", result: undefined }, true],
    ["a success with a note", { ok: true, result: { skipped: ["iris"] } }, true],
  ])("%s is removed after 4000 ms: kept %s", async (_what, extra, kept) => {
    emit("task-done", done("task-6", extra));
    await vi.advanceTimersByTimeAsync(3999);
    expect(store.tasks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.tasks).toHaveLength(kept ? 1 : 0);
  });

  it("a finished job raises the content version and reloads instances and accounts", async () => {
    emit("task-done", done("task-7"));
    await settle();
    expect(store.contentVersion).toBe(1);
    expect(calls.map(([c]) => c).sort()).toEqual(["list_accounts", "list_instances"]);
  });

  it("dismissTask removes only its row", () => {
    emit("task-done", done("a", { ok: false }));
    emit("task-done", done("b", { ok: false }));
    store.dismissTask("a");
    expect(store.tasks.map((t) => t.id)).toEqual(["b"]);
  });
});

describe("game runs", () => {
  it("keeps the last 5,000 of 5,003 log lines", () => {
    emit("game-state", { id: "one", state: "starting", code: null, error: null });
    const lines = Array.from({ length: 5003 }, (_, i) => `line ${i}`);
    emit("game-log", { id: "one", lines: lines.slice(0, 3000) });
    emit("game-log", { id: "one", lines: lines.slice(3000) });
    const log = store.runs.one.log;
    expect(log).toHaveLength(5000);
    expect(log[0]).toBe("line 3");
    expect(log[4999]).toBe("line 5002");
  });

  it("drops marks and lines for an instance without a run", () => {
    emit("game-mark", { id: "none", name: "spawned", ms: 5 });
    emit("game-log", { id: "none", lines: ["x"] });
    expect(store.runs).toEqual({});
  });

  it("starting again clears marks, error and dismissal but keeps the log", () => {
    emit("game-state", { id: "one", state: "starting", code: null, error: null });
    emit("game-mark", { id: "one", name: "spawned", ms: 160 });
    emit("game-log", { id: "one", lines: ["a"] });
    emit("game-state", { id: "one", state: "exited", code: 1, error: "The game stopped." });
    store.runs.one.dismissed = true;
    expect(store.runs.one).toMatchObject({ state: "exited", code: 1, error: "The game stopped.", marks: { spawned: 160 } });
    emit("game-state", { id: "one", state: "starting", code: null, error: null });
    expect(store.runs.one).toEqual({ state: "starting", marks: {}, error: null, code: null, log: ["a"], dismissed: false, joined: false });
  });

  it("takes a game the launcher says runs, started before the page loaded, as running; its own runs stay", async () => {
    emit("game-state", { id: "two", state: "exited", code: 0, error: null });
    answers.list_instances = () => [
      { id: "one", name: "One", running: true },
      { id: "two", name: "Two", running: true },
      { id: "three", name: "Three", running: false },
    ];
    await store.refresh();
    expect(store.runs.one).toEqual({ state: "running", marks: {}, error: null, code: null, log: [], dismissed: false, joined: true });
    expect(store.isBusy("one")).toBe(true);
    // The page's own record is newer than a listing that crossed the exit.
    expect(store.runs.two.state).toBe("exited");
    expect(store.runs.three).toBeUndefined();
    emit("game-mark", { id: "one", name: "spawned", ms: 90 });
    emit("game-state", { id: "one", state: "exited", code: 0, error: null });
    expect(store.runs.one).toMatchObject({ state: "exited", marks: { spawned: 90 } });
  });

  it("a game the launcher says runs takes the marks it kept of the run; a mark heard since wins", async () => {
    // Heard before the listing came: the run's later news.
    emit("game-mark", { id: "one", name: "prelaunch", ms: 2100 });
    expect(store.runs).toEqual({});
    answers.list_instances = () => [
      { id: "one", name: "One", running: true, run_marks: [["checked", 3], ["spawned", 160], ["prelaunch", 2000]] },
      { id: "two", name: "Two", running: true, run_marks: [] },
    ];
    await store.refresh();
    expect(store.runs.one).toEqual({ state: "running", marks: { checked: 3, spawned: 160, prelaunch: 2100 }, error: null, code: null, log: [], dismissed: false, joined: true });
    expect(store.runs.two.marks).toEqual({});
    emit("game-mark", { id: "one", name: "client_init", ms: 7550 });
    expect(store.runs.one.marks).toEqual({ checked: 3, spawned: 160, prelaunch: 2100, client_init: 7550 });
    // A later listing leaves the page's own record as it is.
    answers.list_instances = () => [{ id: "one", name: "One", running: true, run_marks: [["spawned", 1]] }];
    await store.refresh();
    expect(store.runs.one.marks.spawned).toBe(160);
  });

  it("marks heard before a run's state are its own; a new start drops them", () => {
    emit("game-mark", { id: "one", name: "checked", ms: 3 });
    emit("game-mark", { id: "one", name: "spawned", ms: 160 });
    emit("game-state", { id: "one", state: "running", code: null, error: null });
    expect(store.runs.one.marks).toEqual({ checked: 3, spawned: 160 });

    emit("game-mark", { id: "two", name: "spawned", ms: 90 });
    emit("game-state", { id: "two", state: "starting", code: null, error: null });
    emit("game-state", { id: "two", state: "running", code: null, error: null });
    expect(store.runs.two.marks).toEqual({});
  });

  it("an exit with a crash sets the crash and reloads the instances", async () => {
    emit("game-state", { id: "one", state: "exited", code: 1, error: null, crash: { cause: "mixin" } });
    await settle();
    expect(store.crash).toEqual({ id: "one", diagnosis: { cause: "mixin" } });
    expect(store.runs.one.state).toBe("exited");
    expect(called("list_instances")).toHaveLength(1);
  });
});


describe("events that went missing", () => {
  const done = (id: string, extra: object = {}) => ({ id, label: "Creating X", ok: true, result: { instance_id: "x" }, ...extra });
  const progress = (id: string, extra: object = {}) => ({ id, label: "Getting Java 21", stage: "Downloading", done: 1, failed: 0, total: 4, bytes: 10, ...extra });
  const reopen = async () => {
    for (const handler of opens) handler();
    await settle();
  };

  it("a wait asks the launcher too and ends with the end it lists, once", async () => {
    answers.list_jobs = () => [{ id: "task-1", done: done("task-1") }, { id: "task-2", progress: progress("task-2") }];
    const waited = store.waitTask("task-1");
    await settle();
    await expect(waited).resolves.toEqual(done("task-1"));
    expect(store.tasks.map((t) => [t.id, t.finished])).toEqual([
      ["task-1", true],
      ["task-2", false],
    ]);
    // The event that comes after all makes no second end.
    emit("task-done", done("task-1"));
    expect(store.tasks.filter((t) => t.id === "task-1")).toHaveLength(1);
  });

  it("a wait for a job still running waits for its event; one the launcher no longer lists ends as lost", async () => {
    answers.list_jobs = () => [{ id: "task-3", progress: progress("task-3") }];
    let ended: unknown = null;
    void store.waitTask("task-3").then((p) => (ended = p));
    await settle();
    expect(ended).toBeNull();
    emit("task-done", done("task-3"));
    await settle();
    expect(ended).toEqual(done("task-3"));

    answers.list_jobs = () => [];
    const lost = store.waitTask("task-4");
    await settle();
    await expect(lost).resolves.toEqual({ id: "task-4", label: "", ok: false, error: mod.JOB_LOST });
  });

  it("when the stream opens again, jobs, runs, instances, accounts and the theme are read afresh", async () => {
    emit("task-progress", progress("task-5"));
    emit("task-progress", progress("task-6"));
    emit("task-progress", progress("task-7"));
    let ended: unknown = null;
    void store.waitTask("task-5").then((p) => (ended = p));
    emit("game-state", { id: "gone", state: "running", code: null, error: null });
    emit("game-log", { id: "gone", lines: ["before the drop"] });
    emit("game-state", { id: "still", state: "starting", code: null, error: null });
    emit("game-state", { id: "over", state: "exited", code: 0, error: null });
    await settle();
    calls = [];

    answers.list_jobs = () => [
      { id: "task-5", done: done("task-5") },
      { id: "task-6", progress: progress("task-6", { done: 3 }) },
    ];
    answers.list_instances = () => [
      { id: "gone", name: "Gone", running: false },
      { id: "still", name: "Still", running: true },
      { id: "over", name: "Over", running: false },
      { id: "other", name: "Other", running: true },
    ];
    answers.list_accounts = () => [{ id: "acc", active: true }];
    answers.get_settings = () => ({ ...SETTINGS, theme: "light" });
    store.settingsLoaded = true;
    const versions = [store.contentVersion, store.skinsVersion];
    await reopen();

    expect(ended).toEqual(done("task-5"));
    expect(store.tasks.map((t) => [t.id, t.finished, t.ok, t.error, t.done])).toEqual([
      ["task-5", true, true, null, 1],
      ["task-6", false, false, null, 3],
      // Followed by the page, listed no more: its end went unseen.
      ["task-7", true, false, mod.JOB_LOST, 1],
    ]);
    expect(store.runs.gone).toMatchObject({ state: "exited", log: [], joined: true, rejoins: 1 });
    expect(store.runs.still).toMatchObject({ state: "running", joined: true, rejoins: 1 });
    expect(store.runs.over).toMatchObject({ state: "exited" });
    expect(store.runs.over.rejoins).toBeUndefined();
    expect(store.runs.other).toMatchObject({ state: "running", joined: true });
    expect(store.accounts).toEqual([{ id: "acc", active: true }]);
    expect(store.settings.theme).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(store.contentVersion).toBeGreaterThan(versions[0]);
    expect(store.skinsVersion).toBe(versions[1] + 1);
  });

  it("an opening while a reading runs reads once more after it", async () => {
    let lists = 0;
    let release: (v: unknown) => void = () => {};
    answers.list_jobs = () => {
      lists += 1;
      return lists === 1 ? new Promise((r) => (release = r)) : [];
    };
    for (const handler of opens) handler();
    for (const handler of opens) handler();
    for (const handler of opens) handler();
    await settle();
    expect(lists).toBe(1);
    release([]);
    await settle();
    expect(lists).toBe(2);
  });
});

describe("play and stop", () => {
  it("a second press while the mods are checked does nothing", async () => {
    let release!: (v: unknown) => void;
    answers.check_mods = () => new Promise((r) => (release = r));
    const first = store.play("one");
    const second = store.play("one");
    await second;
    release([]);
    await first;
    expect(called("check_mods")).toHaveLength(1);
    expect(called("launch_instance")).toEqual([{ id: "one" }]);
    expect(store.pressed.size).toBe(0);
  });

  it("problems from the mod check stop the play", async () => {
    answers.check_mods = () => [{ kind: "breaks", message: "m", files: [] }];
    await store.play("one");
    expect(store.modIssues).toEqual({ id: "one", problems: [{ kind: "breaks", message: "m", files: [] }] });
    expect(called("launch_instance")).toHaveLength(0);
    await store.play("one", true);
    expect(called("check_mods")).toHaveLength(1);
    expect(called("launch_instance")).toHaveLength(1);
  });

  it("a failed check counts as no problem; a failed launch ends the run with its sentence", async () => {
    answers.check_mods = () => Promise.reject("no check");
    answers.launch_instance = () => Promise.reject("Java was not found.");
    await store.play("one");
    expect(store.runs.one).toMatchObject({ state: "exited", error: "Java was not found." });
    expect(store.isBusy("one")).toBe(false);
  });

  it("a running game is not started twice", async () => {
    emit("game-state", { id: "one", state: "running", code: null, error: null });
    await store.play("one");
    expect(calls).toHaveLength(0);
  });

  it("a failed stop keeps its sentence in error", async () => {
    answers.stop_instance = () => Promise.reject("The game is not running.");
    await store.stop("one");
    expect(store.error).toBe("The game is not running.");
  });
});

describe("importPath", () => {
  const pack = (over: object = {}) => ({ launcher: "Modrinth pack", kind: "mrpack", name: "Pack", minecraft: "1.21.4", ...over });

  // The launcher tells a pack or a folder by what it is: a name with any
  // ending, or none, is asked about the same way.
  it.each(["C:\\packs\\Big.MRPACK", "/p/a.zip", "/p/a.lcpack", "/p/a.tarnwickpack", "/p/pack.mrpack.download", "noextension", "/home/me/.minecraft"])(
    "%s is inspected by the launcher",
    async (path) => {
      answers.inspect_file = () => pack();
      await store.importPath(path, "1.21.11");
      expect(calls.map(([c]) => c)).toEqual(["inspect_file", "create_instance", "list_instances"]);
      expect(calls[0][1]).toEqual({ path });
    },
  );

  it.each(["/mods/sodium.jar", "/mods/Old.LITEMOD"])("%s is refused before any call", async (path) => {
    await expect(store.importPath(path, "1.21.11")).rejects.toThrow(mod.MOD_FILE_REFUSAL);
    expect(calls).toEqual([]);
  });

  const long = "x".repeat(47);
  it.each([
    [pack(), { name: "Pack", minecraft: "1.21.4" }],
    [pack({ name: "", minecraft: null }), { name: "Modpack", minecraft: "1.21.11" }],
    [pack({ name: null }), { name: "Modpack", minecraft: "1.21.4" }],
    [pack({ name: "a".repeat(60) }), { name: "a".repeat(48), minecraft: "1.21.4" }],
    // The 48th character is an emoji of two UTF-16 units: it stays whole.
    [pack({ name: `${long}😀😀` }), { name: `${long}😀`, minecraft: "1.21.4" }],
  ])("a catalogue pack %j is created as %j", async (inspection, req) => {
    answers.inspect_file = () => inspection;
    await store.importPath("/p/x.mrpack", "1.21.11");
    expect(called("create_instance")).toEqual([{ req: { ...req, preset: "mrpack", path: "/p/x.mrpack" } }]);
    expect(store.importOpen).toBe(false);
  });

  it("any other source opens the import dialog with the inspection", async () => {
    const inspection = { launcher: "CurseForge pack", kind: "curseforge", name: "CF", path: "/p/cf.zip" };
    answers.inspect_file = () => inspection;
    await store.importPath("/p/cf.zip", "1.21.11");
    expect(store.importSource).toEqual(inspection);
    expect(store.importOpen).toBe(true);
    expect(called("create_instance")).toHaveLength(0);
  });

  // The kind decides, never the label or the file's name.
  it.each([
    ["/p/a.zip", "Game folder", "mrpack", "create_instance"],
    ["/p/a.mrpack", "Modrinth pack", "zip", "import dialog"],
    ["/p/a.mrpack", "Modrinth pack", "curseforge", "import dialog"],
    ["/p/a.tarnwickpack", "Tarnwick pack", "mrpack", "create_instance"],
    ["/home/me/pack", "Folder", "folder", "import dialog"],
  ])("%s labelled %s of kind %s goes to %s", async (path, launcher, kind, way) => {
    const inspection = { launcher, kind, name: "P", path };
    answers.inspect_file = () => inspection;
    answers.inspect_import = () => inspection;
    await store.importPath(path, "1.21.11");
    expect(called("create_instance")).toHaveLength(way === "create_instance" ? 1 : 0);
    expect(store.importOpen).toBe(way === "import dialog");
  });

  it("an inspection failure reaches the caller unchanged", async () => {
    answers.inspect_file = () => Promise.reject("Not a pack: x.zip");
    await expect(store.importPath("/p/x.zip", "1.21.11")).rejects.toBe("Not a pack: x.zip");
  });
});

describe("other events", () => {
  it.each([
    ["skins-changed", "skinsVersion"],
    ["fps-result", "contentVersion"],
  ] as const)("%s raises %s", (event, field) => {
    emit(event, { id: "one", result: {} });
    emit(event, { id: "one", result: {} });
    expect(store[field]).toBe(2);
  });

  it("open-accounts goes to the settings and reloads the accounts", async () => {
    emit("open-accounts");
    await settle();
    expect(store.page).toEqual({ name: "settings" });
    expect(called("list_accounts")).toHaveLength(1);
  });
});
