import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, withModalDialogs } from "../../testing/stage";
import type { UiStore } from "../store.svelte";
import { TERMS_VERSION } from "../legal/version";
import { problemHeading, shortName } from "./modCheck";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, " ").trim() ?? "";
const buttons = () => [...target.querySelectorAll<HTMLButtonElement>("button")];
const button = (name: string) => {
  const found = buttons().find((b) => text(b) === name);
  if (!found) throw new Error(`no button ${name}; have ${buttons().map(text).join(" | ")}`);
  return found;
};

const SURE = {
  headline: "Sodium crashed the game",
  detail: "The crash report names Sodium's renderer.",
  confidence: "high",
  mod_name: "Sodium",
  mod_file: "sodium-0.6.13.jar",
  evidence: "at me.jellysquid.mods.sodium.Renderer.draw(Renderer.java:42)\n<b>not markup</b>",
  source: "/data/instances/a/crash-reports/crash-2026-12-15_12.00.00-client.txt",
};

// The whole page past the terms with `instances` in the library; `prepare`
// adds answers before it mounts.
async function mountApp(instances: object[], prepare: () => void = () => {}) {
  withModalDialogs();
  ({ fake, target } = await openStage());
  fake.answers.app_info = () => ({ version: "1.4.0", data_dir: "/data", client_versions: [] });
  fake.answers.get_settings = () => ({ theme: "dark", check_updates: false, accepted_terms: TERMS_VERSION });
  fake.answers.list_accounts = () => [];
  fake.answers.list_instances = () => structuredClone(instances);
  fake.answers.game_log = () => [];
  prepare();
  store = (await import("../store.svelte")).store;
  const App = (await import("../../App.svelte")).default;
  mountOnStage(App);
  await settle();
}

describe("short names of mod files", () => {
  it.each([
    ["sodium-fabric-0.6.13+mc1.21.11.jar", "sodium fabric"],
    ["iris.jar", "iris"],
    ["a-1.jar", "a 1"],
    ["Zoomify-2.9.JAR", "Zoomify"],
    ["fabric-api+mc1.21.jar", "fabric api"],
    ["lithium_fabric_0.15.jar", "lithium fabric"],
    ["abc-1.0.jar", "abc"],
  ])("%s reads %s", (file, name) => {
    expect(shortName(file)).toBe(name);
  });

  it("names each kind of problem, and any other as a problem", () => {
    expect(["duplicate", "missing", "minecraft", "breaks", "other"].map(problemHeading)).toEqual([
      "Installed twice",
      "Missing a mod",
      "Wrong Minecraft version",
      "Crash together",
      "Problem",
    ]);
  });
});

describe("crash help", () => {
  compileFirst(() => import("./CrashHelp.svelte"));

  beforeEach(async () => {
    ({ fake, target } = await openStage());
    store = (await import("../store.svelte")).store;
    await subscribeStore(fake, store);
  });
  afterEach(closeStage);

  async function show(diagnosis: Record<string, unknown>, ondone?: () => void) {
    const Help = (await import("./CrashHelp.svelte")).default;
    mountOnStage(Help, { id: "a", diagnosis, inline: true, ondone });
    await settle();
  }

  it("shows a sure verdict as text, offers the retry and marks the run as starting at once", async () => {
    let done = 0;
    let answer!: () => void;
    fake.answers.disable_mod_and_retry = () => new Promise<void>((r) => (answer = r));
    await show(SURE, () => done++);
    expect(text(target.querySelector("h2"))).toBe("Sodium crashed the game");
    expect(text(target)).toContain("The log points clearly at this.");
    expect(target.querySelector("pre")?.textContent).toContain("<b>not markup</b>");
    expect(target.querySelector("pre b")).toBeNull();
    expect(text(target)).not.toContain("Nothing was changed.");
    button("Disable Sodium and retry").click();
    await settle();
    expect(store.runs.a?.state).toBe("starting");
    expect(button("Disable Sodium and retry").disabled).toBe(true);
    expect(fake.called("disable_mod_and_retry")).toEqual([{ id: "a", file: "sodium-0.6.13.jar" }]);
    answer();
    await settle();
    expect(done).toBe(1);
  });

  it("shows a refused retry and ends the run with its text", async () => {
    fake.answers.disable_mod_and_retry = () => Promise.reject("Close the game before changing mods.");
    await show(SURE);
    button("Disable Sodium and retry").click();
    await settle();
    expect(text(target.querySelector('[role="alert"]'))).toBe("Close the game before changing mods.");
    expect(store.runs.a).toMatchObject({ state: "exited", error: "Close the game before changing mods." });
  });

  it("offers no retry for a likely cause, and says nothing was changed", async () => {
    await show({ ...SURE, confidence: "medium" });
    expect(buttons().map(text)).toEqual(["Open crash report", "Dismiss"]);
    expect(text(target)).toContain("Likely, but not certain.");
    expect(text(target)).toContain("Nothing was changed. Disable the mod yourself in Content if you want to try without it.");
  });

  it("without a mod shows neither the mod fact nor the hint", async () => {
    await show({ headline: "The game ran out of memory", detail: "d", confidence: "low", mod_name: null, mod_file: null, evidence: null });
    expect([...target.querySelectorAll("dt")].map(text)).toEqual(["How sure"]);
    expect(text(target)).not.toContain("Nothing was changed.");
    // Read from the game's output alone: there is no report to open.
    expect(buttons().map(text)).toEqual(["Dismiss"]);
  });

  it("dismisses even when the launcher refuses, reloads the list and finishes", async () => {
    let done = 0;
    fake.answers.dismiss_crash = () => Promise.reject("no");
    await show(SURE, () => done++);
    button("Dismiss").click();
    await settle();
    expect(fake.called("dismiss_crash")).toEqual([{ id: "a" }]);
    expect(fake.called("list_instances")).toHaveLength(1);
    expect(done).toBe(1);
  });
});

describe("installed-mods check", () => {
  compileFirst(() => import("../../App.svelte"));

  beforeEach(() => mountApp([{ id: "a", name: "Alpha" }]));
  afterEach(closeStage);

  const dialog = () => target.querySelector("dialog[open]") ?? undefined;

  it("turns one mod off, checks again and turns into Fixed with Play", async () => {
    let problems = [{ kind: "duplicate", message: "Sodium is installed twice.", files: ["sodium-0.6.13.jar", "sodium-fabric-0.6.12+mc1.21.11.jar"] }];
    fake.answers.check_mods = () => structuredClone(problems);
    await store.play("a");
    await settle();
    expect(fake.called("launch_instance")).toEqual([]);
    expect(text(dialog()?.querySelector("h2"))).toBe("Mods that will not start");
    expect(text(dialog())).toContain("Alpha has mods that stop or crash the game. Turn one off, or play anyway.");
    expect(text(dialog())).toContain("Installed twice");
    const off = byText(dialog()!, "button", "Turn off sodium fabric");
    expect(off.title).toBe("sodium-fabric-0.6.12+mc1.21.11.jar");
    const version = store.contentVersion;
    problems = [];
    off.click();
    await settle();
    expect(fake.called("set_content_enabled")).toEqual([{ id: "a", kind: "mod", file: "sodium-fabric-0.6.12+mc1.21.11.jar", enabled: false }]);
    expect(store.contentVersion).toBe(version + 1);
    expect(text(dialog()?.querySelector("h2"))).toBe("Fixed");
    expect(text(dialog())).toContain("No problems left. You can turn that mod back on in the instance's Content tab.");
    byText(dialog()!, "button", "Play").click();
    await settle();
    expect(store.modIssues).toBeNull();
    expect(fake.called("check_mods")).toHaveLength(2);
    expect(fake.called("launch_instance")).toEqual([{ id: "a" }]);
  });

  it("names each button's mod as the content list shows it, and a file the list lacks by its short name", async () => {
    fake.answers.check_mods = () => [{ kind: "missing", message: "Needs API needs fabric-api, which is not installed.", files: ["needs-api-1.0.jar", "other_mod-2.jar"] }];
    fake.answers.list_content = () => [
      { kind: "mod", file: "needs-api-1.0.jar", enabled: true, size: 1, sha1: "", title: "Needs API", version: "1.0", icon_url: null, project_id: null, frozen: false },
      { kind: "resourcepack", file: "other_mod-2.jar", enabled: true, size: 1, sha1: "", title: "Not a mod", version: "", icon_url: null, project_id: null, frozen: false },
    ];
    await store.play("a");
    await settle();
    const labels = [...dialog()!.querySelectorAll(".files button")].map(text);
    expect(labels).toEqual(["Turn off Needs API", "Turn off other mod"]);
  });

  // Two copies whose short names are one: the file tells them apart to a
  // screen reader, and the change to Fixed under the focus is said.
  it("names each copy's Turn off with its file, and says when no problem is left", async () => {
    let problems = [{ kind: "duplicate", message: "Sodium is installed twice.", files: ["sodium-0.6.13.jar", "sodium-0.6.12.jar"] }];
    fake.answers.check_mods = () => structuredClone(problems);
    await store.play("a");
    await settle();
    const names = [...dialog()!.querySelectorAll(".files button")].map((b) => b.getAttribute("aria-label"));
    expect(names).toEqual(["Turn off sodium (sodium-0.6.13.jar)", "Turn off sodium (sodium-0.6.12.jar)"]);
    problems = [];
    dialog()!.querySelector<HTMLButtonElement>(".files button")!.click();
    await settle(100);
    expect(text(target.querySelector("[data-announcer]"))).toBe("No problems left.");
  });

  it("keeps the short file names on the buttons of copies that share one name", async () => {
    const copy = (file: string) => ({ kind: "mod", file, enabled: true, size: 1, sha1: "", title: "Twin", version: "1", icon_url: null, project_id: null, frozen: false });
    fake.answers.check_mods = () => [
      { kind: "duplicate", message: "Twin is installed 3 times (1.0, 1.1, 1.2). Keep one.", files: ["twin-a-1.0.jar", "twin-b-1.1.jar"] },
      { kind: "missing", message: "Twin needs lib, which is not installed.", files: ["twin-c-1.2.jar"] },
    ];
    fake.answers.list_content = () => [copy("twin-a-1.0.jar"), copy("twin-b-1.1.jar"), copy("twin-c-1.2.jar")];
    await store.play("a");
    await settle();
    expect([...dialog()!.querySelectorAll(".files button")].map(text)).toEqual(["Turn off twin a", "Turn off twin b", "Turn off twin c"]);
  });

  it("shows a refused switch and plays anyway without a new check", async () => {
    fake.answers.check_mods = () => [{ kind: "breaks", message: "m", files: ["x-mod-1.0.jar"] }];
    fake.answers.set_content_enabled = () => Promise.reject("Close the game before changing mods.");
    await store.play("a");
    await settle();
    byText(dialog()!, "button", "Turn off x mod").click();
    await settle();
    expect(text(dialog()?.querySelector('[role="alert"]'))).toBe("Close the game before changing mods.");
    byText(dialog()!, "button", "Play anyway").click();
    await settle();
    expect(fake.called("check_mods")).toHaveLength(1);
    expect(fake.called("launch_instance")).toEqual([{ id: "a" }]);
  });

  it("cancel starts nothing", async () => {
    fake.answers.check_mods = () => [{ kind: "missing", message: "m", files: [] }];
    await store.play("a");
    await settle();
    byText(dialog()!, "button", "Cancel").click();
    await settle();
    expect(store.modIssues).toBeNull();
    expect(dialog()).toBeUndefined();
    expect(fake.called("launch_instance")).toEqual([]);
  });
});

describe("crash dialog", () => {
  compileFirst(() => import("../../App.svelte"));

  beforeEach(() =>
    mountApp([{ id: "a", name: "Alpha", last_crash: SURE }], () => {
      fake.answers.get_instance = () => ({ id: "a", name: "Alpha", mods_backups: [] });
    }),
  );
  afterEach(closeStage);

  const crashDialog = () => [...target.querySelectorAll("dialog")].find((d) => d.querySelector("h2")?.textContent?.endsWith("crashed"));

  it("opens away from the instance's page, stays closed on it and comes back on leaving", async () => {
    store.go({ name: "instance", id: "a", tab: "logs" });
    await settle();
    fake.emit("game-state", { id: "a", state: "exited", code: 1, crash: SURE });
    await settle();
    expect(crashDialog()?.hasAttribute("open")).toBe(false);
    expect(target.querySelector('.instance-page [aria-label="Crash help"] h2')?.textContent).toBe("Sodium crashed the game");

    store.go({ name: "library" });
    await settle();
    expect(crashDialog()?.hasAttribute("open")).toBe(true);
    expect(text(crashDialog()?.querySelector("h2"))).toBe("Alpha crashed");
    // One level below the dialog's title, as inline it is one below the page's.
    expect(text(crashDialog()?.querySelector('[aria-label="Crash help"] h3'))).toBe("Sodium crashed the game");
    byText(crashDialog()!, "button", "Dismiss").click();
    await settle();
    expect(store.crash).toBeNull();
    expect(crashDialog()).toBeUndefined();
  });

  it("stays away in the library once dismissed on the instance's page, and the status bar drops the crash line", async () => {
    store.go({ name: "instance", id: "a", tab: "logs" });
    await settle();
    fake.emit("game-state", { id: "a", state: "exited", code: 1, error: "The game crashed.", crash: SURE });
    await settle();
    byText(target.querySelector(".instance-page")!, "button", "Dismiss").click();
    await settle();
    expect(store.crash).toBeNull();
    store.go({ name: "library" });
    await settle();
    expect(crashDialog()).toBeUndefined();
    expect(target.querySelector('[aria-label="Game status"]')?.textContent).not.toContain("The game crashed.");
  });
});
