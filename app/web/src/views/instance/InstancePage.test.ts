import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, withModalDialogs } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let svelte: typeof import("svelte");

const MARKS: [string, number][] = [
  ["spawned", 160],
  ["prelaunch", 2050],
  ["client_init", 7550],
  ["load_done", 10970],
  ["title_first_render", 12010],
];

const SUMMARY = {
  id: "a",
  name: "Alpha",
  minecraft: "1.21.11",
  fabric_loader: "0.19.5",
  icon_path: null,
  icons: [],
  mod_count: 1,
  playtime_ms: 5_400_000,
  last_played_ms: null,
  last_launch: { at_ms: 1, to_title_ms: 12010, to_usable_ms: 13010, marks: MARKS, exit_code: 0, stopped: false },
  best_to_title_ms: 12010,
  last_crash: null,
  tarnwick_client: true,
  client_available: true,
};

const VIEW = {
  ...SUMMARY,
  java_version: "21.0.12.1",
  java_path: "/java",
  memory_mb: 4096,
  gc: "auto",
  fast_java: false,
  app_cds: false,
  window_mode: "windowed",
  synced: [],
  fps_results: [],
  mods_backups: [],
};

compileFirst(() => import("./InstancePage.svelte"));

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
  fake.answers.get_settings = () => ({ theme: "dark", check_updates: false });
  fake.answers.list_instances = () => [structuredClone(SUMMARY)];
  fake.answers.get_instance = () => structuredClone(VIEW);
  fake.answers.game_log = () => [];
  store = (await import("../../lib/store.svelte")).store;
  await store.init();
  fake.calls.length = 0;
});

afterEach(closeStage);

async function show(tab = "logs") {
  const Page = (await import("./InstancePage.svelte")).default;
  mountOnStage(Page, { id: "a", tab });
  await settle();
}

const q = <T extends HTMLElement = HTMLElement>(selector: string) => target.querySelector<T>(selector)!;
const gear = () => q<HTMLButtonElement>('button[aria-label="Instance settings"]');
const timing = () => q('[aria-label="Launch timing"]').textContent ?? "";

describe("instance page", () => {
  it("counts in its header the mods the content tab lists, not an older summary", async () => {
    const jar = (n: number) => ({ kind: "mod", file: `m${n}.jar`, enabled: true, size: 1, sha1: "", title: `M${n}`, version: "1", icon_url: null, project_id: `p${n}`, frozen: false });
    fake.answers.list_content = () => [...Array.from({ length: 50 }, (_, i) => jar(i)), { ...jar(99), kind: "resourcepack", file: "pack.zip" }];
    fake.answers.list_instances = () => [{ ...structuredClone(SUMMARY), mod_count: 0 }];
    await store.refresh();
    await show("content");
    expect(q('[aria-label="About this instance"]').textContent).toContain("50 mods");
  });

  it("counts the switched-on mods as the library card does, and reads jars copied in by hand when the player comes back", async () => {
    const jar = (n: number, enabled = true) => ({ kind: "mod", file: `m${n}.jar${enabled ? "" : ".disabled"}`, enabled, size: 1, sha1: "", title: `M${n}`, version: "1", icon_url: null, project_id: null, frozen: false });
    let listed = [jar(1), jar(2, false)];
    fake.answers.list_content = () => structuredClone(listed);
    await show("content");
    const facts = () => q('[aria-label="About this instance"]').textContent ?? "";
    expect(facts()).toContain("• 1 mod •");
    expect(target.querySelectorAll('[aria-label="Installed content"] [role="row"]').length).toBeGreaterThan(0);

    listed = [jar(1), jar(2, false), jar(3), jar(4)];
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(facts()).toContain("• 3 mods •");
    expect(target.textContent).toContain("M4");
  });

  it("shows the facts and fetches the record once, again only when the list or the content changes", async () => {
    await show();
    expect(q("h1").textContent).toBe("Alpha");
    expect(q('[aria-label="About this instance"]').textContent?.replace(/\s+/g, " ").trim()).toBe(
      "Minecraft 1.21.11 • Fabric 0.19.5 • 1 mod • 1 hour • Never played",
    );
    expect(fake.called("get_instance")).toEqual([{ id: "a" }]);
    expect(gear().disabled).toBe(false);

    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.called("get_instance")).toHaveLength(1);

    store.contentVersion += 1;
    await settle();
    expect(fake.called("get_instance")).toHaveLength(2);
    await store.refresh();
    await settle();
    expect(fake.called("get_instance")).toHaveLength(3);
  });

  it("shows a failed record fetch unchanged, keeps the header and keeps the gear and Performance away", async () => {
    fake.answers.get_instance = () => Promise.reject("read /data/instances/a/tarnwick.json: No such file or directory");
    await show("performance");
    expect(q('[role="alert"]').textContent).toBe("read /data/instances/a/tarnwick.json: No such file or directory");
    expect(q("h1").textContent).toBe("Alpha");
    expect(gear().disabled).toBe(true);
    expect(target.textContent).not.toContain("Graphics preset");
    expect(target.querySelector("dialog.sheet")).toBeNull();

    fake.answers.get_instance = () => structuredClone(VIEW);
    store.contentVersion += 1;
    await settle();
    expect(target.querySelector('[role="alert"]')).toBeNull();
    expect(gear().disabled).toBe(false);
    expect(target.textContent).toContain("Graphics preset");
  });

  it("follows the store's run: Play, the live route while starting and running, then the exited state with the stored launch", async () => {
    fake.answers.launch_instance = () => null;
    await show();
    expect(q('[aria-label="Last launch"]')).not.toBeNull();
    expect(timing()).toContain("Last launch · fastest so far");

    byText(target, "button", "Play").click();
    await settle();
    expect(fake.called("launch_instance")).toEqual([{ id: "a" }]);
    fake.emit("game-state", { id: "a", state: "starting" });
    svelte.flushSync();
    expect(q('[role="status"]').textContent).toContain("Checking files");
    expect(q('[aria-label="About this instance"]').textContent).toContain("Playing now");
    // A live launch with no mark yet has nothing to draw.
    expect(target.querySelector(".route")).toBeNull();

    fake.emit("game-state", { id: "a", state: "running" });
    fake.emit("game-mark", { id: "a", name: "spawned", ms: 170 });
    fake.emit("game-mark", { id: "a", name: "prelaunch", ms: 2100 });
    svelte.flushSync();
    const route = q('[aria-label="Launch in progress"]');
    const times = [...route.querySelectorAll(".time")].map((t) => t.textContent);
    expect(times).toEqual(["0.2 s", "2.1 s", "…", "–", "–"]);
    expect(route.textContent).not.toContain("Last launch");

    q('button[aria-label="Stop the game"]').click();
    await settle();
    expect(fake.called("stop_instance")).toEqual([{ id: "a" }]);
    fake.emit("game-state", { id: "a", state: "exited", code: 0 });
    await settle();
    expect(target.querySelector('button[aria-label="Stop the game"]')).toBeNull();
    byText(target, "button", "Play");
    expect(q('[aria-label="Last launch"]')).not.toBeNull();
    expect([...target.querySelectorAll(".route .time")].map((t) => t.textContent)).toEqual(["0.2 s", "2.0 s", "7.5 s", "11.0 s", "12.0 s"]);
  });

  it("keeps the stored launch while a game without the in-game client runs", async () => {
    fake.answers.list_instances = () => [{ ...structuredClone(SUMMARY), tarnwick_client: false }];
    await store.refresh();
    await show();
    store.runs.a = { state: "running", marks: { spawned: 90 }, error: null, code: null, log: [], dismissed: false };
    svelte.flushSync();
    expect(target.querySelector('[aria-label="Launch in progress"]')).toBeNull();
    expect(q('[aria-label="Last launch"]')).not.toBeNull();
    expect(q('[role="status"]').textContent).toContain("Running");
  });

  it.each([
    [{ tarnwick_client: true, client_available: true }, "Press Play and each step of the launch shows here with its time."],
    [{ tarnwick_client: false, client_available: true }, "Turn on Tarnwick Client in the instance settings (the gear next to Play) to see launch timing."],
    [{ tarnwick_client: false, client_available: false }, "Launch timing comes with Tarnwick Client, which is not built for 1.21.11 yet."],
  ])("without a launch to show, %o reads its hint line", async (flags, line) => {
    fake.answers.list_instances = () => [{ ...structuredClone(SUMMARY), ...flags, last_launch: null, best_to_title_ms: 9000 }];
    await store.refresh();
    await show();
    expect(timing()).toContain(line);
    expect(timing()).toContain("Best so far: 9.0 s to the title screen");
  });

  it.each([
    [12010, "Last launch · fastest so far"],
    [11550, "Last launch · best 11.6 s"],
    [null, "Last launch"],
  ])("a last launch against the best %s reads %s", async (best, verdict) => {
    fake.answers.list_instances = () => [{ ...structuredClone(SUMMARY), best_to_title_ms: best }];
    await store.refresh();
    await show();
    expect(q(".verdict").textContent).toBe(verdict);
  });

  it("goes to a tab through the store, and shows Logs for any other tab value", async () => {
    await show("nonsense");
    expect(q('[role="tab"][aria-selected="true"]').textContent?.trim()).toBe("Logs");
    expect(q('[role="log"]')).not.toBeNull();
    byText(target, '[role="tab"]', "Files").click();
    expect(store.page).toEqual({ name: "instance", id: "a", tab: "files" });
  });

  it("is one tab list over its panel: each tab controls the panel, which the open tab labels; the arrows open the next", async () => {
    await show("performance");
    const tabs = [...target.querySelectorAll<HTMLButtonElement>('.tabs[role="tablist"] > [role="tab"]')];
    const panel = q('[role="tabpanel"]');
    expect(tabs.map((t) => t.getAttribute("aria-controls"))).toEqual(tabs.map(() => panel.id));
    expect(panel.id).toBeTruthy();
    expect(document.getElementById(panel.getAttribute("aria-labelledby")!)?.textContent?.trim()).toBe("Performance");
    expect(tabs.map((t) => t.tabIndex)).toEqual([-1, -1, 0, -1]);
    tabs[2].focus();
    // The page stays on its tab prop here; the store's page is what would follow.
    for (const [key, tab, at] of [
      ["ArrowRight", "logs", 3],
      ["ArrowLeft", "files", 1],
      ["Home", "content", 0],
      ["End", "logs", 3],
    ] as const) {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      await settle();
      expect([store.page, tabs.indexOf(document.activeElement as HTMLButtonElement)]).toEqual([{ name: "instance", id: "a", tab }, at]);
    }
  });

  it("shows the last 2000 of a long log, counts them all and copies them all", async () => {
    const lines = Array.from({ length: 2500 }, (_, i) => `line ${i + 1}`);
    fake.answers.game_log = () => lines;
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void written.push(t) }, configurable: true });
    await show("logs");
    expect(target.textContent).toContain("2500 lines, last 2000 shown");
    const box = q('[role="log"]');
    expect(box.children).toHaveLength(2000);
    expect(box.firstElementChild!.textContent).toBe("line 501");
    byText(target, "button", "Copy").click();
    await settle();
    expect(written).toEqual([lines.join("\n")]);
    expect(byText(target, "button", "Copied")).toBeTruthy();
    await settle(1500);
    byText(target, "button", "Copy");
  });

  it("reads an empty log after a failed fetch, then the run's live lines with their colours", async () => {
    fake.answers.game_log = () => Promise.reject("read latest.log: denied");
    await show("logs");
    expect(target.textContent).toContain("No log yet. Press Play.");
    expect((byText(target, "button", "Copy") as HTMLButtonElement).disabled).toBe(true);
    store.runs.a = { state: "running", marks: {}, error: null, code: null, log: [], dismissed: false };
    fake.emit("game-log", { id: "a", lines: ["[main/WARN]: slow", "[main/ERROR]: bad", "\tat x.y(Z.java:1)", "fine"] });
    svelte.flushSync();
    expect([...q('[role="log"]').children].map((c) => c.className.replace(/\s*svelte-\S+/g, "").trim())).toEqual([
      "line warn",
      "line bad",
      "line bad",
      "line",
    ]);
  });

  it("shows a run it found going as the kept log with the live lines after it, none twice, and copies it all", async () => {
    const ticks = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `tick ${from + i}`);
    let reply!: (lines: string[]) => void;
    fake.answers.game_log = () => new Promise((resolve) => (reply = resolve));
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void written.push(t) }, configurable: true });
    store.runs.a = { state: "running", marks: {}, error: null, code: null, log: [], dismissed: false, joined: true };
    await show("logs");
    // Lines that came live while the kept log was read: it holds them too.
    fake.emit("game-log", { id: "a", lines: ticks(19, 20) });
    reply(ticks(1, 22));
    await settle();
    // Two more the kept log already held were still on their way.
    fake.emit("game-log", { id: "a", lines: ticks(21, 22) });
    fake.emit("game-log", { id: "a", lines: ticks(23, 25) });
    await settle();
    const box = q('[role="log"]');
    expect([...box.children].map((c) => c.textContent)).toEqual(ticks(1, 25));
    expect(target.textContent).toContain("25 lines");
    byText(target, "button", "Copy").click();
    await settle();
    expect(written).toEqual([ticks(1, 25).join("\n")]);
    // The game ends: the whole run stays.
    fake.emit("game-state", { id: "a", state: "exited", code: 0, error: null });
    await settle();
    expect([...q('[role="log"]').children].map((c) => c.textContent)).toEqual(ticks(1, 25));
  });

  it("reads the kept log again once it takes up a run it found going after the tab opened", async () => {
    fake.answers.game_log = () => ["old run"];
    await show("logs");
    expect(q('[role="log"]').textContent).toBe("old run");
    fake.answers.game_log = () => ["tick 1", "tick 2"];
    fake.answers.list_instances = () => [{ ...structuredClone(SUMMARY), running: true }];
    await store.refresh();
    await settle();
    fake.emit("game-log", { id: "a", lines: ["tick 3"] });
    await settle();
    expect([...q('[role="log"]').children].map((c) => c.textContent)).toEqual(["tick 1", "tick 2", "tick 3"]);
  });

  it("says under the folder button, not at the page's foot, why it could not open the folder", async () => {
    const refusal = "Opening this needs the launcher's own window. Open Tarnwick on this computer's desktop to do this.";
    fake.answers.open_folder = () => Promise.reject(refusal);
    await show("content");
    q<HTMLButtonElement>('button[aria-label="Open instance folder"]').click();
    await settle();
    const alerts = [...target.querySelectorAll('[role="alert"]')];
    expect(alerts.map((a) => a.textContent)).toEqual([refusal]);
    expect(alerts[0].previousElementSibling?.contains(q('button[aria-label="Open instance folder"]'))).toBe(true);
    q<HTMLButtonElement>('button[aria-label="Open instance folder"]').click();
    await settle();
    expect(target.querySelectorAll('[role="alert"]')).toHaveLength(1);
  });

  it("shows a failing content list's sentence, and no empty state for the list it could not read", async () => {
    fake.answers.list_content = () => Promise.reject("Close the game before changing mods.");
    await show("content");
    expect(q('[role="alert"]').textContent).toBe("Close the game before changing mods.");
    expect(target.textContent).not.toContain("No mods yet.");
  });

  it("shows a failing folder list's sentence, and does not call the folder empty", async () => {
    fake.answers.list_files = () => Promise.reject("unknown folder mods");
    await show("files");
    expect(q('[role="alert"]').textContent).toBe("unknown folder mods");
    expect(target.textContent).not.toContain("This folder is empty.");
    expect(q("h2").textContent).toBe("mods");
  });

  it("shows the performance tab with no results, no PC answer and a refused preset's sentence", async () => {
    fake.answers.get_instance = () => ({ ...structuredClone(VIEW), tarnwick_client: false, graphics_preset: null });
    fake.answers.pc_info = () => Promise.reject("not available");
    fake.answers.settings_sources = () => Promise.reject("not available");
    fake.answers.apply_preset = () => Promise.reject("Close the game before changing graphics settings (Minecraft saves its own on exit).");
    await show("performance");
    expect(target.textContent).toContain("No results yet.");
    expect(target.textContent).toContain("Current settings don't match a preset (custom).");
    expect(target.textContent).not.toContain("This PC:");
    expect((byText(target, "button", "Run FPS test") as HTMLButtonElement).disabled).toBe(true);
    expect(target.textContent).toContain("The FPS test runs inside Tarnwick Client. Turn it on in the instance settings (the gear next to Play).");
    expect([...q<HTMLSelectElement>('select[aria-label="Compare with"]').options].map((o) => o.textContent)).toEqual(["Choose…"]);
    q('[role="radio"]').click();
    await settle();
    expect(fake.called("apply_preset")).toEqual([{ id: "a", preset: "lowend" }]);
    expect(q('[role="alert"]').textContent).toBe("Close the game before changing graphics settings (Minecraft saves its own on exit).");
  });

  const COMPARISON = { rows: [{ key: "fov", label: "FOV", ours: "70", theirs: "90", status: "different" }], notes: [] };
  const chooseSource = async () => {
    const select = q<HTMLSelectElement>('select[aria-label="Compare with"]');
    select.value = "/other/options.txt";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
  };
  const compared = async () => {
    await chooseSource();
    byText(target, "button", "Compare").click();
    await settle();
  };
  it.each([
    ["content", "add_files", "Add files", "Adding…", async () => {}, []],
    ["files", "add_files", "Add files", "Adding…", async () => {}, []],
    ["performance", "run_fps_bench", "Run FPS test", "Starting…", async () => {}, null],
    ["performance", "compare_settings", "Compare", "Comparing…", chooseSource, COMPARISON],
    ["performance", "copy_settings", "Copy 1 selected to this instance", "Copying…", compared, { applied: ["fov"], skipped: [] }],
  ])("on the %s tab, %s keeps its button disabled reading the busy text until it answers", async (tab, command, label, busyLabel, before, reply) => {
    fake.dialogAnswer = ["/home/me/sodium.jar"];
    fake.answers.settings_sources = () => [{ label: "Other", launcher: "tarnwick", path: "/other/options.txt" }];
    fake.answers.compare_settings = () => COMPARISON;
    await show(tab);
    await before();
    let answer!: (v: unknown) => void;
    fake.answers[command] = () => new Promise((resolve) => (answer = resolve));
    byText(target, "button", label).click();
    // The file picker's module loads on first use.
    await vi.waitFor(() => expect(fake.called(command)).toHaveLength(1));
    await settle();
    expect((byText(target, "button", busyLabel) as HTMLButtonElement).disabled).toBe(true);
    fake.answers.compare_settings = () => COMPARISON;
    answer(reply);
    await settle();
    expect(target.textContent).not.toContain(busyLabel);
  });

  it("names the file manager and the Trash on a file's buttons, and moves it on the second press", async () => {
    fake.answers.list_files = () => [{ name: "sodium.jar", is_dir: false, size: 1000, modified_ms: 1 }];
    await show("files");
    const reveal = q<HTMLButtonElement>('button[aria-label="Show sodium.jar in the file manager"]');
    expect(reveal.title).toBe("Show in the file manager");
    reveal.click();
    await settle();
    expect(fake.called("reveal_file")).toEqual([{ id: "a", folder: "mods", name: "sodium.jar" }]);
    const trash = q<HTMLButtonElement>('button[aria-label="Move sodium.jar to the Trash"]');
    expect(trash.title).toBe("Move to the Trash");
    trash.click();
    await settle();
    byText(target, "button", "To Trash?").click();
    await settle();
    expect(fake.called("recycle_file")).toEqual([{ id: "a", folder: "mods", name: "sodium.jar" }]);
  });

  it("tells an instance removed elsewhere once the list no longer has it", async () => {
    await show();
    fake.answers.list_instances = () => [];
    await store.refresh();
    await settle();
    expect(target.textContent?.trim()).toBe("This instance no longer exists.");
  });

  it("opens the settings sheet from the gear", async () => {
    await show();
    gear().click();
    svelte.flushSync();
    const sheet = q<HTMLDialogElement>("dialog.sheet");
    expect(sheet.getAttribute("aria-label")).toBe("Alpha settings");
    byText(sheet, "button", "Java and memory").click();
    svelte.flushSync();
    expect(sheet.textContent).toContain("4 GB");
  });
  it("keeps the export report in view when the job's end reads the list and the record again", async () => {
    withModalDialogs();
    fake.answers.list_files = () => [];
    fake.answers.export_instance = () => "task-7";
    fake.dialogAnswer = "/home/me/Alpha.tarnwickpack";
    await show();
    gear().click();
    await settle();
    byText(q("dialog.sheet"), "button", "Export…").click();
    await settle();
    byText(target, "button", "Choose where to save").click();
    await settle();
    await vi.dynamicImportSettled();
    await settle();
    expect(fake.called("export_instance")).toHaveLength(1);
    const records = fake.called("get_instance").length;
    fake.emit("task-done", {
      id: "task-7",
      label: "Exporting Alpha",
      ok: true,
      result: { export: { path: "/home/me/Alpha.tarnwickpack", bytes: 2_400_000, linked: 0, bundled: 3, bundled_mods: ["own.jar"] } },
    });
    await settle();
    await settle();
    // The end of the job made the page read the instance anew.
    expect(fake.called("get_instance").length).toBeGreaterThan(records);
    const dialog = byText(target, "dialog h2", "Export Alpha").closest("dialog")!;
    expect(dialog.textContent).toContain("Saved 2.4 MB");
    expect(dialog.textContent).toContain("3 files stored.");
    expect(dialog.querySelector(".warn")!.textContent).toContain("own.jar");
    expect(byText(dialog, "button", "Done")).toBeTruthy();
  });
});
