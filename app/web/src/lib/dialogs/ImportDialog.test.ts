import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, unmountStage, withModalDialogs } from "../../testing/stage";
import type { ImportInspection } from "../host/records";
import type { UiStore } from "../store.svelte";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

withModalDialogs();

const VERSIONS = ["26.3", "1.21.4", "1.21.11"].map((id) => ({ id, release_time: "" }));

function inspection(over: Partial<ImportInspection> = {}): ImportInspection {
  return {
    launcher: "Prism",
    kind: "folder",
    name: "Builder",
    path: "/home/u/.local/share/PrismLauncher/instances/Builder",
    minecraft: "1.21.4",
    loader: "0.16.0",
    mods: 5,
    resourcepacks: 2,
    shaderpacks: 0,
    worlds: ["Castle", "Farm", "Nether"],
    has_options: true,
    has_servers: false,
    has_config: true,
    schematics: 3,
    notes: ["Forge mods are left out."],
    ...over,
  };
}

compileFirst(() => import("./ImportDialog.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../store.svelte")).store;
  await subscribeStore(fake, store);
  store.info = { version: "1", data_dir: "/d", client_versions: ["1.21.11", "26.3"] };
  store.settings.default_memory_mb = 6144;
  fake.answers.minecraft_versions = () => VERSIONS;
  fake.answers.import_sources = () => [inspection(), inspection({ launcher: "Official launcher", name: "Latest", minecraft: null, mods: 1, resourcepacks: 0, worlds: [], schematics: 0 })];
});

afterEach(() => {
  closeStage();
  document.body.innerHTML = "";
});

// A picker's module loads on first use.
async function picked() {
  await settle();
  await vi.dynamicImportSettled();
  await settle();
}

async function open() {
  store.importOpen = true;
  const Dialog = (await import("./ImportDialog.svelte")).default;
  mountOnStage(Dialog);
  await settle();
}

function closedByFrame() {
  if (!store.importOpen) unmountStage();
}

const title = () => target.querySelector("h2")!.textContent;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const box = (label: string) => byText(target, ".check .t", label).closest("label")!.querySelector("input")!;
const button = (text: string) => byText(target, "button", text) as HTMLButtonElement;

describe("import dialog", () => {
  it("lists the other launchers with their counts and asks again after a reopening", async () => {
    let answer!: (list: unknown) => void;
    const list = fake.answers.import_sources;
    fake.answers.import_sources = () => new Promise((r) => (answer = r));
    await open();
    expect(title()).toBe("Import from another launcher");
    expect(target.textContent).toContain("Looking for other launchers…");
    answer(list({}));
    await settle();
    expect([...target.querySelectorAll(".source-meta")].map((m) => m.textContent)).toEqual(["1.21.4 · 5 mods · 3 worlds · 2 packs", "version unknown · 1 mod"]);
    expect(target.querySelector(".source small")!.textContent).toBe("Prism");

    button("Cancel").click();
    await settle();
    expect(store.importOpen).toBe(false);
    closedByFrame();
    fake.answers.import_sources = () => [];
    await open();
    expect(fake.called("import_sources")).toHaveLength(2);
    expect(target.textContent).toContain("No other launcher folders were found on this PC. Pick a folder or a zip below.");
  });

  it("fills the options from the chosen source", async () => {
    await open();
    byText(target, ".source-name", "Builder").closest("button")!.click();
    await settle();
    expect(title()).toBe("Import");
    expect(target.querySelector<HTMLInputElement>('input[type="text"]')!.value).toBe("Builder");
    expect(target.querySelector<HTMLSelectElement>("select")!.value).toBe("1.21.4");
    expect(box("Mods").checked).toBe(true);
    expect(box("Resource packs").checked).toBe(true);
    expect(box("Shader packs").checked).toBe(false);
    expect(box("Shader packs").disabled).toBe(true);
    expect(box("Server list").disabled).toBe(true);
    expect(box("Schematics").checked).toBe(true);
    expect(target.textContent).toContain("3 files (Litematica)");
    expect(box("Screenshots").checked).toBe(false);
    expect(box("Screenshots").disabled).toBe(false);
    expect(target.textContent).toContain("Forge mods are left out.");
    expect(target.textContent).toContain("Nothing in the other launcher is changed. Account and login files are never read.");
    button("Sources").click();
    await settle();
    expect(title()).toBe("Import from another launcher");
  });

  it("starts on the first client version when the source names none or one not offered", async () => {
    await open();
    byText(target, ".source-name", "Latest").closest("button")!.click();
    await settle();
    expect(target.querySelector<HTMLSelectElement>("select")!.value).toBe("1.21.11");
    expect(target.textContent).toContain("The Minecraft version could not be read from this folder, so pick it.");
    expect(target.textContent).toContain("none found");
  });

  it("falls back to the list's first version when the first client version is not in it", async () => {
    fake.answers.minecraft_versions = () => ["26.3", "1.21.4"].map((id) => ({ id, release_time: "" }));
    await open();
    byText(target, ".source-name", "Latest").closest("button")!.click();
    await settle();
    const select = target.querySelector<HTMLSelectElement>("select")!;
    expect(select.value).toBe("26.3");
    expect(select.selectedIndex).toBe(0);
  });

  it("takes a handed-over inspection once the versions arrive, even one the list lacks", async () => {
    let answer!: (list: unknown) => void;
    fake.answers.minecraft_versions = () => new Promise((r) => (answer = r));
    store.importSource = inspection({ launcher: "CurseForge pack", kind: "curseforge", name: "Pack".repeat(20), minecraft: "1.19.2" });
    await open();
    expect(store.importSource).toBeNull();
    answer(VERSIONS);
    await settle();
    expect(title()).toBe("Import");
    expect(target.querySelector<HTMLInputElement>('input[type="text"]')!.value).toHaveLength(48);
    expect(target.querySelector<HTMLSelectElement>("select")!.value).toBe("1.21.11");
    expect(target.textContent).toContain("It was 1.19.2. Mods found on Modrinth are installed in their 1.21.11 build; others are copied only if they say they fit.");
  });

  it("takes an inspection handed over while it is open on the list", async () => {
    await open();
    expect(title()).toBe("Import from another launcher");
    store.importSource = inspection({ launcher: "Tarnwick pack", kind: "tarnwick", name: "Shared" });
    await settle();
    expect(store.importSource).toBeNull();
    expect(title()).toBe("Import");
    expect(target.querySelector(".from b")!.textContent).toBe("Tarnwick pack");
  });

  it("imports with the options, worlds in click order, and reports what came over", async () => {
    let finish!: () => void;
    fake.answers.import_instance = () => "task-4";
    await open();
    byText(target, ".source-name", "Builder").closest("button")!.click();
    await settle();
    for (const world of ["Nether", "Castle"]) {
      byText(target, ".worlds .t", world).closest("label")!.querySelector("input")!.click();
      await settle();
    }
    box("Screenshots").click();
    await settle();
    button("Import").click();
    await settle();
    expect(button("Importing…").disabled).toBe(true);
    expect(fake.called("import_instance")).toEqual([
      {
        from: "/home/u/.local/share/PrismLauncher/instances/Builder",
        launcher: "Prism",
        options: {
          name: "Builder",
          minecraft: "1.21.4",
          mods: true,
          resourcepacks: true,
          shaderpacks: false,
          config: true,
          options: true,
          servers: false,
          worlds: ["Nether", "Castle"],
          screenshots: true,
          schematics: true,
          memory_mb: 6144,
        },
      },
    ]);
    finish = () =>
      fake.emit("task-done", {
        id: "task-4",
        label: "Importing Builder",
        ok: true,
        result: { import: { instance_id: "builder", downloaded: ["a", "b"], copied_mods: ["own.jar"], copied: ["options.txt", "2 worlds"], skipped: [], notes: ["Sodium was updated."] } },
      });
    finish();
    await settle();
    expect(title()).toBe("Import finished");
    const report = target.querySelector(".report")!.textContent!;
    expect(report).toContain("2 mods installed fresh from Modrinth for Minecraft 1.21.4.");
    expect(report).toContain("1 mod copied as they were: own.jar.");
    expect(report).toContain("Also copied: options.txt, 2 worlds.");
    expect([...target.querySelectorAll(".report .note")].map((n) => n.textContent)).toEqual(["Sodium was updated.", "Forge mods are left out."]);
    button("Open instance").click();
    await settle();
    expect(store.importOpen).toBe(false);
    expect(store.page).toEqual({ name: "instance", id: "builder", tab: "content" });
  });

  it("shows a failed job's text, or Import failed. without one, and keeps the form", async () => {
    fake.answers.import_instance = () => "task-5";
    await open();
    byText(target, ".source-name", "Builder").closest("button")!.click();
    await settle();
    button("Import").click();
    await settle();
    fake.emit("task-done", { id: "task-5", label: "Importing Builder", ok: false, error: "The folder is gone." });
    await settle();
    expect(alert()).toBe("The folder is gone.");
    fake.answers.import_instance = () => "task-6";
    button("Import").click();
    await settle();
    expect(alert()).toBeNull();
    fake.emit("task-done", { id: "task-6", label: "Importing Builder", ok: false });
    await settle();
    expect(alert()).toBe("Import failed.");
    expect(button("Import").disabled).toBe(false);
    fake.answers.import_instance = () => Promise.reject("Give the instance a name.");
    button("Import").click();
    await settle();
    expect(alert()).toBe("Give the instance a name.");
  });

  it("disables Import while the name is blank", async () => {
    await open();
    byText(target, ".source-name", "Builder").closest("button")!.click();
    await settle();
    const name = target.querySelector<HTMLInputElement>('input[type="text"]')!;
    name.value = "   ";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(button("Import").disabled).toBe(true);
  });

  it("inspects a picked folder or pack file and shows a refusal", async () => {
    fake.answers.inspect_import = ({ path }) => inspection({ launcher: "Game folder", kind: "folder", name: "dawn", path });
    fake.dialogAnswer = "/home/u/dawn";
    await open();
    button("Other folder (Dawn and others)…").click();
    await picked();
    expect(fake.dialogs.at(-1)).toMatchObject({ directory: true });
    expect(fake.called("inspect_import")).toEqual([{ path: "/home/u/dawn" }]);
    expect(target.querySelector(".from")!.textContent).toBe("Game folder · /home/u/dawn");

    button("Sources").click();
    await settle();
    fake.answers.inspect_file = () => Promise.reject("This zip is not a pack the launcher knows.");
    fake.dialogAnswer = "/home/u/odd.zip";
    button("Pack file…").click();
    await picked();
    expect(fake.dialogs.at(-1)).toMatchObject({ multiple: false, filters: [{ name: "Pack file", extensions: ["lcpack", "mrpack", "zip", "tarnwickpack"] }, { name: "All files", extensions: ["*"] }] });
    expect(alert()).toBe("This zip is not a pack the launcher knows.");

    fake.dialogAnswer = null;
    button("Pack file…").click();
    await picked();
    expect(alert()).toBeNull();
    expect(fake.called("inspect_file")).toHaveLength(1);
  });

  it("refuses a mod file picked as a pack under the button, as the store's routine does everywhere, without asking the launcher", async () => {
    const { MOD_FILE_REFUSAL } = await import("../store.svelte");
    fake.dialogAnswer = "/home/u/sodium-0.6.jar";
    await open();
    button("Pack file…").click();
    await picked();
    expect(fake.called("inspect_file")).toEqual([]);
    expect(target.querySelector(".pickers + .failure")?.textContent).toBe(MOD_FILE_REFUSAL);
    expect(store.importOpen).toBe(true);
  });

  it("marks its way back to the sources with a chevron, as every back button does", async () => {
    fake.answers.inspect_import = ({ path }) => inspection({ launcher: "Game folder", kind: "folder", name: "dawn", path });
    fake.dialogAnswer = "/home/u/dawn";
    await open();
    button("Other folder (Dawn and others)…").click();
    await picked();
    expect(button("Sources").querySelector("svg")).not.toBeNull();
  });

  it("keeps the dialog open while a picked pack is read and says its refusal under the button", async () => {
    let refuse!: (why: string) => void;
    fake.answers.inspect_file = () => new Promise((_, reject) => (refuse = reject));
    fake.dialogAnswer = "/home/u/PACK.MRPACK";
    await open();
    button("Pack file…").click();
    await picked();
    expect(store.importOpen).toBe(true);
    expect(button("Pack file…").disabled).toBe(true);
    refuse("This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive");
    await settle();
    expect(store.importOpen).toBe(true);
    expect(fake.called("inspect_file")).toEqual([{ path: "/home/u/PACK.MRPACK" }]);
    const note = target.querySelector(".pickers + .failure")!;
    expect(note.textContent).toBe("This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive");
    expect(target.querySelector(".from")).toBeNull();
  });

  it("installs a picked Modrinth pack by the kind the launcher answers, whatever its name, then closes", async () => {
    fake.answers.inspect_file = ({ path }) => inspection({ launcher: "Modrinth pack", kind: "mrpack", name: "Saved", minecraft: "1.21.4", path });
    fake.dialogAnswer = "/home/u/Saved.mrpack.download";
    await open();
    button("Pack file…").click();
    await picked();
    await settle();
    expect(fake.called("create_instance")).toEqual([{ req: { name: "Saved", minecraft: "1.21.4", preset: "mrpack", path: "/home/u/Saved.mrpack.download" } }]);
    expect(store.importOpen).toBe(false);
  });

  it("lists in its report what it left out, each file with its reason", async () => {
    fake.answers.import_instance = () => "task-8";
    await open();
    byText(target, ".source-name", "Builder").closest("button")!.click();
    await settle();
    button("Import").click();
    await settle();
    fake.emit("task-done", {
      id: "task-8",
      label: "Importing Builder",
      ok: true,
      result: {
        import: {
          instance_id: "builder",
          downloaded: [],
          copied_mods: [],
          copied: ["options.txt"],
          skipped: [
            ["my-local-mod.jar", "Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar"],
            ["old.jar", "Made for Minecraft 1.20.x, and no build for 1.21.4 was found on Modrinth"],
          ],
          notes: [],
        },
      },
    });
    await settle();
    expect(title()).toBe("Import finished");
    const report = target.querySelector(".report")!;
    expect(report.textContent).toContain("Left out:");
    expect([...report.querySelectorAll(".skipped li")].map((li) => li.textContent)).toEqual([
      "my-local-mod.jar: Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar",
      "old.jar: Made for Minecraft 1.20.x, and no build for 1.21.4 was found on Modrinth",
    ]);
  });

  it("says nothing was left out when nothing was", async () => {
    fake.answers.import_instance = () => "task-9";
    await open();
    byText(target, ".source-name", "Builder").closest("button")!.click();
    await settle();
    button("Import").click();
    await settle();
    fake.emit("task-done", { id: "task-9", label: "Importing Builder", ok: true, result: { import: { instance_id: "builder", downloaded: ["a"], copied_mods: [], copied: [], skipped: [], notes: [] } } });
    await settle();
    expect(target.querySelector(".report")!.textContent).not.toContain("Left out");
    expect(target.querySelector(".skipped")).toBeNull();
  });

  it("makes a zip the inspection calls a Modrinth pack with the pack installer, not the import", async () => {
    fake.answers.inspect_file = ({ path }) => inspection({ launcher: "Modrinth pack", kind: "mrpack", name: "Zipped Pack", minecraft: "1.21.4", path });
    fake.answers.create_instance = () => "task-10";
    fake.dialogAnswer = "/home/u/zipped-pack.zip";
    await open();
    button("Pack file…").click();
    await picked();
    expect(fake.called("inspect_file")).toEqual([{ path: "/home/u/zipped-pack.zip" }]);
    expect(fake.called("create_instance")).toEqual([{ req: { name: "Zipped Pack", minecraft: "1.21.4", preset: "mrpack", path: "/home/u/zipped-pack.zip" } }]);
    expect(fake.called("import_instance")).toEqual([]);
    expect(store.importOpen).toBe(false);
  });

  it("takes a pack for its kind, not its label", async () => {
    fake.answers.inspect_file = ({ path }) => inspection({ launcher: "Modrinth pack", kind: "curseforge", name: "Labelled", path });
    fake.dialogAnswer = "/home/u/labelled.zip";
    await open();
    button("Pack file…").click();
    await picked();
    expect(fake.called("create_instance")).toEqual([]);
    expect(target.querySelector(".from")!.textContent).toBe("Modrinth pack · /home/u/labelled.zip");
    expect(store.importOpen).toBe(true);
  });

  it("keeps the pack installer's refusal of such a zip for the next opening", async () => {
    fake.answers.inspect_file = ({ path }) => inspection({ launcher: "Modrinth pack", kind: "mrpack", name: "", minecraft: null, path });
    fake.answers.create_instance = () => Promise.reject("Pick a file or folder to import.");
    fake.dialogAnswer = "/home/u/pack.bin";
    await open();
    button("Pack file…").click();
    await picked();
    expect(fake.called("create_instance")).toEqual([{ req: { name: "Modpack", minecraft: "1.21.11", preset: "mrpack", path: "/home/u/pack.bin" } }]);
    closedByFrame();
    await open();
    expect(alert()).toBe("Pick a file or folder to import.");
  });
});
