import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { drops, fakeDropsModule } from "../../testing/fakeDrops";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";

vi.mock("../../lib/drops", () => fakeDropsModule());

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const FOLDERS = [
  ["mods", "Mods"],
  ["resourcepacks", "Resource packs"],
  ["shaderpacks", "Shader packs"],
  ["saves", "Worlds"],
  ["config", "Config"],
  ["screenshots", "Screenshots"],
  ["logs", "Logs"],
  ["crash-reports", "Crash reports"],
].map(([name, label]) => ({ name, label, count: 0, bytes: 0 }));

const MODS = [
  { name: "sodium.jar", is_dir: false, size: 1000, modified_ms: Date.UTC(2026, 0, 1) },
  { name: "iris.jar", is_dir: false, size: 2000, modified_ms: Date.UTC(2026, 0, 2) },
];

compileFirst(() => import("./FilesTab.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  fake.answers.folder_summary = () => structuredClone(FOLDERS);
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
});

afterEach(closeStage);

async function show() {
  const Tab = (await import("./FilesTab.svelte")).default;
  mountOnStage(Tab, { id: "a" });
  await settle();
}

const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, " ").trim() ?? "";
const names = () => [...target.querySelectorAll(".entry .name")].map(text);
const hasButton = (name: string) => [...target.querySelectorAll("button")].some((b) => text(b) === name);

describe("files tab", () => {
  it("keeps the newest folder summary when an older reply arrives after it", async () => {
    fake.answers.list_files = () => [];
    const replies: ((list: unknown) => void)[] = [];
    fake.answers.folder_summary = () => new Promise((r) => replies.push(r));
    await show();
    store.contentVersion += 1;
    await settle();
    expect(replies).toHaveLength(2);
    replies[1](FOLDERS.map((f) => (f.name === "mods" ? { ...f, count: 2 } : f)));
    await settle();
    replies[0](structuredClone(FOLDERS));
    await settle();
    expect(text(target.querySelector('[aria-current="true"]'))).toBe("Mods 2");
  });

  it("shows all eight folders of a fresh instance with counts of 0", async () => {
    fake.answers.list_files = () => [];
    await show();
    const side = [...target.querySelectorAll('[aria-label="Instance folders"] button')].map(text);
    expect(side).toEqual(FOLDERS.map((f) => `${f.label} 0`));
    expect(target.querySelector('[aria-current="true"]')?.textContent).toContain("Mods");
    expect(text(target)).toContain("This folder is empty.");
  });

  it("keeps the old list until the new folder's arrives, and offers Add files only where files go", async () => {
    let answer!: (v: unknown) => void;
    fake.answers.list_files = ({ folder }) => (folder === "mods" ? structuredClone(MODS) : new Promise((r) => (answer = r)));
    await show();
    expect(names()).toEqual(["sodium.jar", "iris.jar"]);
    byText(target, '[aria-label="Instance folders"] button', "Worlds 0").click();
    await settle();
    expect(names()).toEqual(["sodium.jar", "iris.jar"]);
    expect(hasButton("Add files")).toBe(true);
    answer([]);
    await settle();
    expect(text(target)).toContain("This folder is empty.");
    for (const label of ["Config 0", "Screenshots 0", "Logs 0", "Crash reports 0"]) {
      byText(target, '[aria-label="Instance folders"] button', label).click();
      await settle();
      expect(hasButton("Add files")).toBe(false);
    }
  });

  it("never calls a folder that did not list empty, nor shows another folder's rows for it", async () => {
    fake.answers.list_files = ({ folder }) => (folder === "mods" ? structuredClone(MODS) : Promise.reject("read /data/instances/a/saves: Permission denied"));
    await show();
    byText(target, '[aria-label="Instance folders"] button', "Worlds 0").click();
    await settle();
    expect(names()).toEqual([]);
    expect(text(target)).not.toContain("This folder is empty.");
    expect(text(target.querySelector('[role="alert"]'))).toBe("read /data/instances/a/saves: Permission denied");
  });

  it("recycles on a second press within 3 seconds on the same entry, and keeps a refusal shown", async () => {
    fake.answers.list_files = () => structuredClone(MODS);
    fake.answers.recycle_file = () => Promise.reject("Close the game before removing files.");
    await show();
    const trash = (name: string) => target.querySelector<HTMLButtonElement>(`button[aria-label="Move ${name} to the Trash"]`);
    trash("sodium.jar")!.click();
    await settle();
    expect(hasButton("To Trash?")).toBe(true);
    await settle(3001);
    expect(hasButton("To Trash?")).toBe(false);
    trash("sodium.jar")!.click();
    await settle();
    trash("iris.jar")!.click();
    await settle();
    expect(fake.called("recycle_file")).toEqual([]);
    byText(target, "button", "To Trash?").click();
    await settle();
    expect(fake.called("recycle_file")).toEqual([{ id: "a", folder: "mods", name: "iris.jar" }]);
    expect(text(target.querySelector('[role="alert"]'))).toBe("Close the game before removing files.");
  });

  it("adds dropped files on any folder and reloads", async () => {
    fake.answers.list_files = () => [];
    fake.answers.add_files = () => [
      { file: "forge-thing.jar", ok: false, kind: "mod", message: "This is a Forge or NeoForge mod. This instance uses Fabric." },
    ];
    await show();
    byText(target, '[aria-label="Instance folders"] button', "Logs 0").click();
    await settle();
    const summaries = fake.called("folder_summary").length;
    drops.onDrop!(["/tmp/forge-thing.jar"]);
    await settle();
    expect(fake.called("add_files")).toEqual([{ id: "a", paths: ["/tmp/forge-thing.jar"] }]);
    expect(text(target.querySelector(".add-results"))).toContain("This is a Forge or NeoForge mod. This instance uses Fabric.");
    expect(fake.called("folder_summary").length).toBe(summaries + 1);
  });

  it.each([
    ["Resource packs 0", "resourcepacks", "/home/me/Faithful"],
    ["Shader packs 0", "shaderpacks", "/home/me/Complementary"],
  ])("in %s adds a folder pack chosen by a folder chooser", async (label, _folder, path) => {
    fake.answers.list_files = () => [];
    fake.answers.add_files = ({ paths }) => paths.map((p: string) => ({ file: p.split("/").pop(), ok: true, kind: "resourcepack", message: null }));
    await show();
    expect(hasButton("Add a folder")).toBe(false);
    byText(target, '[aria-label="Instance folders"] button', label).click();
    await settle();
    fake.dialogAnswer = path;
    byText(target, "button", "Add a folder").click();
    await settle();
    expect(fake.dialogs.at(-1)).toEqual({ directory: true });
    expect(fake.called("add_files")).toEqual([{ id: "a", paths: [path] }]);
  });
});
