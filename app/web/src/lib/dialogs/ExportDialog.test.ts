import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, withModalDialogs } from "../../testing/stage";
import type { UiStore } from "../store.svelte";
import { suggestedFileName, type ExportFormat } from "./exportFormats";

withModalDialogs();

describe("suggested export file name", () => {
  it.each<[string, ExportFormat, string]>([
    ["My: Pack?", "tarnwick", "My Pack.tarnwickpack"],
    ["My: Pack?", "curseforge", "My Pack (CurseForge).zip"],
    ["My: Pack?", "multimc", "My Pack (MultiMC).zip"],
    ["My: Pack?", "mrpack", "My Pack.mrpack"],
    ['\\/:*?"<>|', "zip", "instance.zip"],
    ["  a/b  ", "zip", "ab.zip"],
    ["Schöne Welt 🙂", "mrpack", "Schöne Welt 🙂.mrpack"],
  ])("%j as %s is %j", (name, format, expected) => {
    expect(suggestedFileName(name, format)).toBe(expected);
  });
});

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let closed = 0;

compileFirst(() => import("./ExportDialog.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../store.svelte")).store;
  await subscribeStore(fake, store);
  closed = 0;
  fake.answers.list_files = () => [
    { name: "Castle", is_dir: true, size: 4_200_000, modified_ms: 1 },
    { name: "level.dat_old", is_dir: false, size: 10, modified_ms: 1 },
    { name: "Farm", is_dir: true, size: 120_000, modified_ms: 1 },
  ];
});

afterEach(() => {
  closeStage();
  document.body.innerHTML = "";
});

async function show(props: Record<string, unknown> = {}) {
  const Dialog = (await import("./ExportDialog.svelte")).default;
  mountOnStage(Dialog, { open: true, detail: { id: "my-pack", name: "My: Pack?" }, onclose: () => closed++, ...props });
  await settle();
}

async function picked() {
  await settle();
  await vi.dynamicImportSettled();
  await settle();
}

const button = (text: string) => byText(target, "button", text) as HTMLButtonElement;
const format = (id: string) => target.querySelector<HTMLButtonElement>(`[data-format="${id}"]`)!;
const check = (label: string) => byText(target, ".check .t", label).closest("label")!.querySelector("input")!;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;

describe("export dialog", () => {
  it("shows the five formats, the worlds and the lead of the chosen format", async () => {
    await show();
    expect(target.querySelector("h2")!.textContent).toBe("Export My: Pack?");
    expect(fake.called("list_files")).toEqual([{ id: "my-pack", folder: "saves" }]);
    expect([...target.querySelectorAll(".format-title")].map((t) => t.textContent)).toEqual(["Tarnwick pack", "Modrinth modpack", "CurseForge modpack", "MultiMC instance", "Minecraft folder"]);
    expect(format("mrpack").textContent).toContain(".mrpack · Modrinth App, Prism, ATLauncher, Lunar");
    expect(format("tarnwick").getAttribute("aria-checked")).toBe("true");
    expect(target.textContent).toContain("Everything you pick plus this instance's window mode, graphics preset and client setting.");
    expect([...target.querySelectorAll(".worlds .t")].map((t) => t.textContent)).toEqual(["Castle", "Farm"]);
    expect(target.querySelector(".worlds")!.textContent).toContain("4.2 MB");
    expect(check("Mods").checked).toBe(true);
    expect(check("Server list").checked).toBe(false);
    format("curseforge").click();
    await settle();
    expect(target.textContent).toContain("Every file is stored inside the pack, because CurseForge links need CurseForge's own file IDs.");
  });

  it("hides Version and Summary for MultiMC and the plain zip and keeps their text", async () => {
    await show();
    const version = () => byText(target, ".field-label", "Version").closest("label")?.querySelector("input") ?? null;
    const field = version()!;
    field.value = "2.0";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    expect(field.closest(".row")!.classList.contains("unused")).toBe(false);
    format("multimc").click();
    await settle();
    // Out of reach and unseen, yet in its place, so nothing moves.
    expect(version()!.closest(".row")!.classList.contains("unused")).toBe(true);
    expect(version()!.closest(".row")!.getAttribute("aria-hidden")).toBe("true");
    format("zip").click();
    await settle();
    expect(target.textContent).toContain("A full copy of the files you pick.");
    format("mrpack").click();
    await settle();
    expect(version()!.value).toBe("2.0");
    expect(version()!.closest(".row")!.classList.contains("unused")).toBe(false);
  });

  it("suggests the cleaned name, sends the options and reports the saved file", async () => {
    fake.answers.export_instance = () => "task-9";
    fake.dialogAnswer = "/home/u/My Pack.mrpack";
    await show();
    format("mrpack").click();
    check("Server list").click();
    byText(target, ".worlds .t", "Farm").closest("label")!.querySelector("input")!.click();
    await settle();
    button("Choose where to save").click();
    await picked();
    expect(fake.dialogs.at(-1)).toMatchObject({ defaultPath: "My Pack.mrpack", filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] });
    expect(button("Exporting…").disabled).toBe(true);
    expect(fake.called("export_instance")).toEqual([
      {
        id: "my-pack",
        path: "/home/u/My Pack.mrpack",
        options: {
          format: "mrpack",
          mods: true,
          resourcepacks: true,
          shaderpacks: true,
          config: true,
          options: true,
          servers: true,
          worlds: ["Farm"],
          screenshots: false,
          version: "1.0.0",
          summary: "",
        },
      },
    ]);
    fake.emit("task-done", {
      id: "task-9",
      label: "Exporting My: Pack?",
      ok: true,
      result: { export: { path: "/home/u/My Pack.mrpack", bytes: 2_400_000, linked: 12, bundled: 1, bundled_mods: ["own-mod.jar"] } },
    });
    await settle();
    expect(target.textContent).toContain("Saved 2.4 MB");
    expect(target.querySelector(".path")!.getAttribute("title")).toBe("/home/u/My Pack.mrpack");
    expect(target.textContent).toContain("12 files linked to Modrinth (downloaded fresh on import), 1 file stored inside.");
    expect(target.querySelector(".warn")!.textContent).toBe(
      "These mods are not on Modrinth and are stored inside the pack. Only share it with people you are allowed to give them to: own-mod.jar.",
    );
    button("Done").click();
    expect(closed).toBe(1);
  });

  it("tells a Tarnwick pack how to open it", async () => {
    fake.answers.export_instance = () => "task-3";
    fake.dialogAnswer = "/home/u/My Pack.tarnwickpack";
    await show();
    button("Choose where to save").click();
    await picked();
    fake.emit("task-done", { id: "task-3", label: "Exporting", ok: true, result: { export: { path: "/home/u/My Pack.tarnwickpack", bytes: 900, linked: 0, bundled: 1, bundled_mods: [] } } });
    await settle();
    expect(target.textContent).toContain("1 file stored. Open it with New instance → Import from file.");
    expect(target.querySelector(".warn")).toBeNull();
  });

  it("starts nothing when the save dialog is cancelled", async () => {
    fake.dialogAnswer = null;
    await show();
    button("Choose where to save").click();
    await picked();
    expect(fake.dialogs).toHaveLength(1);
    expect(fake.called("export_instance")).toEqual([]);
    expect(button("Choose where to save").disabled).toBe(false);
  });

  it("shows a failed job's text, Export failed. without one, and a refusal", async () => {
    fake.dialogAnswer = "/home/u/x.tarnwickpack";
    fake.answers.export_instance = () => "task-1";
    await show();
    button("Choose where to save").click();
    await picked();
    fake.emit("task-done", { id: "task-1", label: "Exporting", ok: false, error: "The disk is full." });
    await settle();
    expect(alert()).toBe("The disk is full.");
    fake.answers.export_instance = () => "task-2";
    button("Choose where to save").click();
    await picked();
    fake.emit("task-done", { id: "task-2", label: "Exporting", ok: false });
    await settle();
    expect(alert()).toBe("Export failed.");
    fake.answers.export_instance = () => Promise.reject("Close the game first.");
    button("Choose where to save").click();
    await picked();
    expect(alert()).toBe("Close the game first.");
    expect(format("tarnwick").getAttribute("aria-checked")).toBe("true");
  });

  it("empties the world list when the saves cannot be listed", async () => {
    fake.answers.list_files = () => Promise.reject("No such instance.");
    await show();
    expect(target.querySelector(".worlds")).toBeNull();
    expect(alert()).toBeNull();
  });
});
