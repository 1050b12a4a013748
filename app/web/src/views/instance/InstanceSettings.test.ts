import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, unmountStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import type { InstanceView } from "./sheet";
import { instanceSummary } from "../../testing/instanceSummary";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let svelte: typeof import("svelte");
let closed: number;

const DETAIL: InstanceView = {
  id: "a",
  name: "Alpha",
  minecraft: "1.21.11",
  fabric_loader: "0.19.5",
  icon_path: null,
  tarnwick_client: true,
  client_available: true,
  java_version: "21.0.12.1",
  java_path: "/data/runtimes/java-21/bin/java",
  memory_mb: 4096,
  gc: "auto",
  fast_java: false,
  app_cds: false,
  window_mode: "windowed",
  synced: ["options"],
  mods_backups: [],
};

compileFirst(() => import("./InstanceSettings.svelte"));

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  store.instances = [instanceSummary({ id: "a", name: "Alpha" }), instanceSummary({ id: "b", name: "Beta", minecraft: "26.3" })];
  closed = 0;
});

afterEach(closeStage);

async function show(detail: Partial<InstanceView> = {}) {
  const Sheet = (await import("./InstanceSettings.svelte")).default;
  mountOnStage(Sheet, { detail: { ...DETAIL, ...detail }, open: true, onclose: () => closed++ });
  svelte.flushSync();
}

async function page(label: string) {
  byText(target, "nav button", label).click();
  await settle();
}

const q = <T extends HTMLElement = HTMLElement>(selector: string) => target.querySelector<T>(selector)!;
const alertText = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const statusText = () => target.querySelector('[role="status"]')?.textContent ?? null;

// Jobs end through the store's event subscriptions, which start with it.
async function startStore() {
  fake.answers.get_settings = () => ({ theme: "dark", check_updates: false });
  await store.init();
  fake.calls.length = 0;
}

function running() {
  store.runs.a = { state: "running", marks: {}, error: null, code: null, log: [], dismissed: false };
}

describe("instance settings sheet", () => {
  it.each([
    ["a press and release on the backdrop", "sheet", "sheet", 1],
    ["a selection dragged from a field out to the backdrop", "field", "sheet", 0],
    ["a press on the backdrop released in a field", "sheet", "field", 0],
  ])("closes on %s only when both fall on the backdrop", async (_, down, up, closes) => {
    await show();
    const sheet = q<HTMLDialogElement>("dialog.sheet");
    const field = q<HTMLInputElement>("#sheet-name");
    const at = (where: string) => (where === "sheet" ? sheet : field);
    at(down).dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    at(up).dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    // A click lands on the nearest element holding both the press and the release.
    (down === up ? at(up) : sheet).dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(closed).toBe(closes);
  });

  it("saves memory only when the slider is let go, as megabytes, then refreshes", async () => {
    await show();
    await page("Java and memory");
    const range = q<HTMLInputElement>('input[aria-label="Memory in gigabytes"]');
    range.value = "6";
    range.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(target.textContent).toContain("6 GB");
    expect(range.style.getPropertyValue("--fill")).toBe(`${(4 / 14) * 100}%`);
    expect(fake.called("update_instance")).toEqual([]);

    range.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(fake.called("update_instance")).toEqual([{ id: "a", patch: { memory_mb: 6144 } }]);
    expect(fake.calls.map(([c]) => c)).toEqual(["update_instance", "list_instances"]);
  });

  it.each([
    ["Java and memory", "ZGC", { gc: "zgc" }],
    ["Java and memory", 'button[aria-label="Run on Java 25"]', { fast_java: true }],
    ["Java and memory", 'button[aria-label="Launch cache (AppCDS)"]', { app_cds: true }],
    ["Window", "Fullscreen", { window_mode: "fullscreen" }],
    ["General", 'button[aria-label="Tarnwick Client"]', { tarnwick_client: false }],
  ])("on %s, %s sends a patch of that field alone", async (pageLabel, control, patch) => {
    await show();
    await page(pageLabel);
    const button = control.startsWith("button[") ? q(control) : byText(target, "button", control);
    button.click();
    await settle();
    expect(fake.called("update_instance")).toEqual([{ id: "a", patch }]);
  });

  it("commits a changed name, cut to 48 code points", async () => {
    await show();
    const field = q<HTMLInputElement>("#sheet-name");
    field.value = "😀".repeat(50);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(fake.called("update_instance")).toEqual([{ id: "a", patch: { name: "😀".repeat(48) } }]);
  });

  it("shows a refused value's sentence unchanged and clears it on a page change", async () => {
    fake.answers.update_instance = ({ patch }) => (patch.window_mode ? Promise.reject("Unknown window mode.") : null);
    await show();
    await page("Window");
    byText(target, "button", "Fullscreen").click();
    await settle();
    expect(alertText()).toBe("Unknown window mode.");
    expect(q<HTMLButtonElement>('[role="radio"][aria-checked="true"]').textContent?.trim()).toBe("Window");

    await page("Syncing");
    expect(alertText()).toBeNull();
  });

  it("clears a failed save's error as the next save begins", async () => {
    let fail = true;
    fake.answers.update_instance = () => (fail ? Promise.reject("Unknown garbage collector.") : null);
    await show();
    await page("Java and memory");
    byText(target, "button", "G1").click();
    await settle();
    expect(alertText()).toBe("Unknown garbage collector.");
    fail = false;
    byText(target, "button", "ZGC").click();
    svelte.flushSync();
    expect(alertText()).toBeNull();
  });

  it("shows Automatic and its hint for a record that never chose a collector", async () => {
    await show({ gc: "" });
    await page("Java and memory");
    expect(q('[role="radiogroup"][aria-label="Garbage collector"] [aria-checked="true"]').textContent?.trim()).toBe("Automatic");
    expect(target.textContent).toContain(
      "Automatic uses G1 today, the collector the official launcher uses. Applies the next time you press Play.",
    );
  });

  it.each([
    ["1.21.11", false, true],
    ["1.21.11", true, false],
    ["26.3", false, false],
  ])("on %s with the client %s, borderless locked is %s", async (minecraft, client, locked) => {
    await show({ minecraft, tarnwick_client: client });
    await page("Window");
    expect((byText(target, "button", "Borderless fullscreen") as HTMLButtonElement).disabled).toBe(locked);
    expect(target.textContent?.includes("Borderless fullscreen on Minecraft 1.21 needs Tarnwick Client turned on.")).toBe(locked);
  });

  it("hides the Java 25 switch on Java 25 and names the major version below it", async () => {
    await show();
    await page("Java and memory");
    expect(target.textContent).toContain("Minecraft asks for Java 21;");
    unmountStage();
    await show({ java_version: "25.0.1" });
    await page("Java and memory");
    expect(target.querySelector('button[aria-label="Run on Java 25"]')).toBeNull();
  });

  it("switches a synced setting with set_synced, and shows the game-running line while busy", async () => {
    await show();
    await page("Syncing");
    q('button[aria-label="Sync Game settings"]').click();
    await settle();
    q('button[aria-label="Sync Multiplayer servers"]').click();
    await settle();
    expect(fake.called("set_synced")).toEqual([
      { id: "a", kind: "options", on: false },
      { id: "a", kind: "servers", on: true },
    ]);
    expect(target.textContent).not.toContain("Close the game to change syncing.");
    running();
    svelte.flushSync();
    expect(target.textContent).toContain("Close the game to change syncing.");
    expect(q<HTMLButtonElement>('button[aria-label="Sync Game settings"]').disabled).toBe(true);
  });

  it("labels Fabric Loader versions, offers a downgrade, and reads Switching… while the job runs", async () => {
    fake.answers.fabric_versions = () => [
      { version: "0.20.0-beta.1", stable: false },
      { version: "0.19.6", stable: true },
      { version: "0.19.4", stable: true },
    ];
    fake.answers.set_fabric_loader = () => "task-7";
    await startStore();
    await show();
    await page("Installation");
    const select = q<HTMLSelectElement>('select[aria-label="Fabric Loader version"]');
    expect([...select.options].map((o) => o.textContent)).toEqual([
      "0.19.5 (installed)",
      "0.20.0-beta.1 (beta)",
      "0.19.6 (newest)",
      "0.19.4",
    ]);
    const button = select.parentElement!.querySelector("button")!;
    expect(button.disabled).toBe(true);
    select.value = "0.19.4";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    svelte.flushSync();
    // The installed version is not in the list, so nothing counts as older.
    expect(button.textContent?.trim()).toBe("Update");
    button.click();
    await settle();
    expect(fake.called("set_fabric_loader")).toEqual([{ id: "a", version: "0.19.4" }]);
    expect(button.textContent?.trim()).toBe("Switching…");
    expect(button.disabled).toBe(true);
    fake.emit("task-done", { id: "task-7", label: "Switching", ok: true, result: { fabric_loader: "0.19.4", instance_id: "a" } });
    await settle();
    expect(statusText()).toBe("Now on Fabric Loader 0.19.4.");
    expect(button.textContent?.trim()).toBe("Update");
  });

  it("calls a choice below the installed version a downgrade, and shows a failed job's error", async () => {
    fake.answers.fabric_versions = () => [
      { version: "0.19.6", stable: true },
      { version: "0.19.5", stable: true },
      { version: "0.18.9", stable: true },
    ];
    fake.answers.set_fabric_loader = () => "task-8";
    await startStore();
    await show();
    await page("Installation");
    const select = q<HTMLSelectElement>('select[aria-label="Fabric Loader version"]');
    expect([...select.options].map((o) => o.textContent)).toEqual(["0.19.6 (newest)", "0.19.5 (installed)", "0.18.9"]);
    select.value = "0.18.9";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    svelte.flushSync();
    const button = select.parentElement!.querySelector("button")!;
    expect(button.textContent?.trim()).toBe("Downgrade");
    button.click();
    await settle();
    fake.emit("task-done", { id: "task-8", label: "Switching", ok: false });
    await settle();
    expect(alertText()).toBe("Changing the Fabric Loader stopped.");
  });

  it("asks for the loader list once and shows a failure as a note", async () => {
    fake.answers.fabric_versions = () => Promise.reject("GET https://meta.example/versions: timed out");
    await show();
    await page("Installation");
    expect(statusText()).toBe("Could not reach Fabric's servers to list loader versions. Try again when online.");
    expect(alertText()).toBeNull();
    await page("General");
    await page("Installation");
    expect(fake.called("fabric_versions")).toHaveLength(1);
  });

  it("reads Repairing… while the repair job runs and names damaged mods after it", async () => {
    fake.answers.repair_instance = () => "task-3";
    await startStore();
    await show();
    await page("Installation");
    const repair = byText(target, "button", "Repair") as HTMLButtonElement;
    repair.click();
    await settle();
    expect(repair.textContent?.trim()).toBe("Repairing…");
    expect(repair.disabled).toBe(true);
    fake.emit("task-done", { id: "task-3", label: "Repair", ok: true, result: { files: 4127, broken_mods: ["a.jar", "b.jar"] } });
    await settle();
    expect(statusText()).toBe("Game files checked and fixed. These mods are damaged and need to be installed again: a.jar, b.jar.");
    expect(repair.textContent?.trim()).toBe("Repair");
  });

  it("keeps a running repair and a chosen loader version while another page is looked at", async () => {
    fake.answers.fabric_versions = () => [{ version: "0.19.4", stable: true }];
    fake.answers.repair_instance = () => "task-4";
    await startStore();
    await show();
    await page("Installation");
    const select = () => q<HTMLSelectElement>('select[aria-label="Fabric Loader version"]');
    select().value = "0.19.4";
    select().dispatchEvent(new Event("change", { bubbles: true }));
    byText(target, "button", "Repair").click();
    await settle();

    await page("General");
    await page("Installation");
    expect(select().value).toBe("0.19.4");
    const repair = byText(target, "button", "Repairing…") as HTMLButtonElement;
    expect(repair.disabled).toBe(true);
    fake.emit("task-done", { id: "task-4", label: "Repair", ok: true, result: { files: 10, broken_mods: [] } });
    await settle();
    expect(byText(target, "button", "Repair").hasAttribute("disabled")).toBe(false);
    expect(fake.called("repair_instance")).toHaveLength(1);
  });

  it("duplicates into the copy's content tab and closes", async () => {
    let answer!: (id: string) => void;
    fake.answers.duplicate_instance = () => new Promise((r) => (answer = r));
    await show();
    byText(target, "button", "Duplicate").click();
    await settle();
    expect((byText(target, "button", "Duplicating…") as HTMLButtonElement).disabled).toBe(true);
    answer("a-copy");
    await settle();
    expect(closed).toBe(1);
    expect(store.page).toEqual({ name: "instance", id: "a-copy", tab: "content" });
  });

  it("deletes after the confirmation and goes to the library; a refusal shows its sentence", async () => {
    fake.answers.delete_instance = () => Promise.reject("Close the game first.");
    await show();
    byText(target, "button", "Delete instance").click();
    svelte.flushSync();
    expect(document.body.textContent).toContain("Delete Alpha?");
    byText(document.body, "dialog button", "Delete").click();
    await settle();
    expect(alertText()).toBe("Close the game first.");
    expect(store.page.name).toBe("library");
    expect(closed).toBe(0);

    fake.answers.delete_instance = () => null;
    store.page = { name: "instance", id: "a", tab: "content" };
    byText(target, "button", "Delete instance").click();
    svelte.flushSync();
    byText(document.body, "dialog button", "Delete").click();
    await settle();
    expect(fake.called("delete_instance")).toEqual([{ id: "a" }, { id: "a" }]);
    expect(closed).toBe(1);
    expect(store.page.name).toBe("library");
  });

  it.each([
    ["Delete", "delete_instance", "Deleting…", {}, async () => {
      byText(target, "button", "Delete instance").click();
      svelte.flushSync();
    }],
    ["Choose", "set_instance_icon", "Saving…", {}, async () => {}],
    ["Remove", "set_instance_icon", "Removing…", { icon_path: "/data/icons/a.png" }, async () => {}],
  ])("%s reads %s's busy text on a disabled button until the answer", async (label, command, busyLabel, detail, before) => {
    fake.dialogAnswer = ["/home/me/icon.png"];
    let answer!: (v: unknown) => void;
    fake.answers[command] = () => new Promise((resolve) => (answer = resolve));
    await show(detail);
    await before();
    byText(document.body, "button", label).click();
    await vi.waitFor(() => expect(fake.called(command)).toHaveLength(1));
    await settle();
    expect((byText(document.body, "button", busyLabel) as HTMLButtonElement).disabled).toBe(true);
    answer(null);
    await settle();
    expect(document.body.textContent).not.toContain(busyLabel);
  });

  it("copies settings from the first other instance with the default parts", async () => {
    fake.answers.transfer_settings = () => ({ copied: ["Key binds"], missing: ["Server list"], backup: null });
    await show();
    byText(target, "button", "Copy").click();
    await settle();
    expect(fake.called("transfer_settings")).toEqual([{ id: "a", fromId: "b", fromPath: null, parts: ["keys", "config", "tarnwick"] }]);
    expect(target.textContent).toContain("Copied: Key binds. Not in the other folder: Server list.");
  });
});

describe("export from the sheet", () => {
  // jsdom shows no modal dialogs here: each opening reads as its look at the worlds.
  it("opens the export dialog and keeps its choices between openings", async () => {
    fake.answers.list_files = () => [];
    await show();
    const exportDialog = () => [...document.querySelectorAll("dialog")].find((d) => d.querySelector("h2")?.textContent === "Export Alpha")!;
    expect(target.textContent).toContain("Share this instance as a Modrinth modpack (.mrpack) or keep a .zip copy. You choose what goes in.");
    expect(fake.called("list_files")).toEqual([]);
    byText(target, "button", "Export…").click();
    await settle();
    expect(fake.called("list_files")).toEqual([{ id: "a", folder: "saves" }]);
    exportDialog().querySelector<HTMLButtonElement>('[data-format="mrpack"]')!.click();
    await settle();
    byText(exportDialog(), "button", "Cancel").click();
    await settle();
    byText(target, "button", "Export…").click();
    await settle();
    expect(fake.called("list_files")).toHaveLength(2);
    expect(exportDialog().querySelector('[data-format="mrpack"]')!.getAttribute("aria-checked")).toBe("true");
  });
});
