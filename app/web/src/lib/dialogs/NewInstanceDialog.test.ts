import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { drops, fakeDropsModule } from "../../testing/fakeDrops";
import { byText, refusal, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, mountOnStage, openStage, unmountStage } from "../../testing/stage";
import type { UiStore } from "../store.svelte";

vi.mock("../drops", () => fakeDropsModule());

let fake: FakeHost;
let store: UiStore;
let svelte: typeof import("svelte");
let target: HTMLElement;

const flush = () => svelte.flushSync();
const VERSIONS = ["26.3", "1.21.4", "1.21.11"].map((id) => ({ id, release_time: "" }));
const HITS = [
  { project_id: "p1", title: "Quick Pack", description: "Fast.", icon_url: null, downloads: 4127, author: "Someone" },
  { project_id: "p2", title: "Cosy Pack", description: "Calm.", icon_url: "https://img/p2.png", downloads: 12, author: "Else" },
];

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
  store = (await import("../store.svelte")).store;
  await subscribeStore(fake, store);
  store.info = { version: "1", data_dir: "/d", client_versions: ["1.21.11", "26.3"] };
  fake.answers.minecraft_versions = () => VERSIONS;
  fake.answers.search_modpacks = () => ({ hits: HITS, offset: 0, limit: 20, total_hits: 2 });
});

afterEach(() => {
  closeStage();
  document.body.innerHTML = "";
});

// Mounted the way the frame does it: while the store's flag is set.
async function open() {
  store.newInstanceOpen = true;
  const Dialog = (await import("./NewInstanceDialog.svelte")).default;
  mountOnStage(Dialog);
  await settle();
}

// The frame unmounts the dialog once the flag drops.
function closedByFrame() {
  if (!store.newInstanceOpen) unmountStage();
}

const title = () => target.querySelector("h2")!.textContent;
const way = (id: string) => target.querySelector<HTMLButtonElement>(`[data-way="${id}"]`)!;
const nameField = () => target.querySelector<HTMLInputElement>('input[type="text"]')!;
const versionField = () => target.querySelector<HTMLSelectElement>("select")!;
const createButton = () => byText(target, "button", "Create instance") as HTMLButtonElement;
const preset = (name: string) => byText(target, '[role="radio"] .way-title', name).closest("button")!;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  flush();
}

function pick(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
  flush();
}

describe("new-instance dialog", () => {
  it("offers the four ways and loads the versions once", async () => {
    await open();
    expect(title()).toBe("New instance");
    expect(target.textContent).toContain("Create a new instance, or bring in one you already have.");
    expect([...target.querySelectorAll(".way-title")].map((t) => t.textContent)).toEqual(["Create", "Install modpack", "Import from file", "From other launchers"]);
    expect(way("launcher").textContent).toContain("Modrinth App · Prism · CurseForge · Lunar · Feather · .minecraft");
    expect(fake.called("minecraft_versions")).toHaveLength(1);
    byText(target, "button", "Close").click();
    await settle();
    closedByFrame();
    await open();
    expect(fake.called("minecraft_versions")).toHaveLength(1);
  });

  it("names the instance after the version and preset until the user types", async () => {
    await open();
    way("create").click();
    flush();
    expect(title()).toBe("Create an instance");
    expect(nameField().value).toBe("Optimized 1.21.11");
    expect([...versionField().options].map((o) => o.value)).toEqual(["26.3", "1.21.4", "1.21.11"]);
    expect(preset("Optimized").getAttribute("aria-checked")).toBe("true");
    preset("Blank").click();
    flush();
    expect(preset("Blank").getAttribute("aria-checked")).toBe("true");
    expect(preset("Optimized").getAttribute("aria-checked")).toBe("false");
    pick(versionField(), "1.21.4");
    expect(nameField().value).toBe("Fabric 1.21.4");

    type(nameField(), "Mine");
    pick(versionField(), "26.3");
    expect(nameField().value).toBe("Mine");
    type(nameField(), "   ");
    expect(createButton().disabled).toBe(true);
    type(nameField(), "");
    preset("Optimized").click();
    flush();
    expect(nameField().value).toBe("");
    expect(createButton().disabled).toBe(true);
  });

  it("cuts the name at 48 characters counted as code points", async () => {
    await open();
    way("create").click();
    flush();
    type(nameField(), "🙂".repeat(60));
    expect(Array.from(nameField().value)).toHaveLength(48);
  });

  it("sends create_instance with the name as shown, shows Creating… meanwhile and closes on the job id", async () => {
    let answer!: (id: string) => void;
    fake.answers.create_instance = () => new Promise((r) => (answer = r));
    await open();
    way("create").click();
    flush();
    preset("Blank").click();
    type(nameField(), " My world ");
    createButton().click();
    await settle();
    const busy = byText(target, "button", "Creating…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(fake.called("create_instance")).toEqual([{ req: { name: " My world ", minecraft: "1.21.11", preset: "blank", path: null } }]);
    answer("task-7");
    await settle();
    expect(store.newInstanceOpen).toBe(false);
    closedByFrame();

    // Reset, but the chosen version stays.
    await open();
    way("create").click();
    flush();
    expect(nameField().value).toBe("Optimized 1.21.11");
  });

  it("shows a refused create unchanged and clears it when the next create starts", async () => {
    fake.answers.create_instance = () => Promise.reject("Give the instance a name.");
    await open();
    way("create").click();
    flush();
    createButton().click();
    await settle();
    expect(alert()).toBe("Give the instance a name.");
    expect(createButton().disabled).toBe(false);
    expect(store.newInstanceOpen).toBe(true);
    let answer!: (id: string) => void;
    fake.answers.create_instance = () => new Promise((r) => (answer = r));
    createButton().click();
    await settle();
    expect(alert()).toBeNull();
    answer("task-1");
    await settle();
  });

  it("notes a version the in-game client is not built for", async () => {
    await open();
    way("create").click();
    flush();
    expect(target.textContent).not.toContain("is not built for");
    pick(versionField(), "1.21.4");
    expect(target.textContent).toContain("Tarnwick Client (Right Shift menu, HUD, launch timing) is not built for 1.21.4 yet. The instance works without it.");
  });

  it("keeps the single fallback version and the reason when the list cannot load", async () => {
    fake.answers.minecraft_versions = () => Promise.reject("The version list could not be fetched.");
    await open();
    expect(alert()).toBe("The version list could not be fetched.");
    way("create").click();
    flush();
    expect(alert()).toBe("The version list could not be fetched.");
    expect([...versionField().options].map((o) => o.value)).toEqual(["1.21.11"]);
  });

  it("chooses the list's first version when the default is not in it, and creates that one", async () => {
    fake.answers.minecraft_versions = () => ["26.3", "1.21.4"].map((id) => ({ id, release_time: "" }));
    fake.answers.create_instance = () => "task-1";
    await open();
    way("create").click();
    flush();
    expect(versionField().value).toBe("26.3");
    expect(versionField().selectedIndex).toBe(0);
    expect(nameField().value).toBe("Optimized 26.3");
    createButton().click();
    await settle();
    expect(fake.called("create_instance")).toEqual([{ req: { name: "Optimized 26.3", minecraft: "26.3", preset: "optimized", path: null } }]);
  });

  it("searches modpacks on entering, then once 300 ms after the last keystroke", async () => {
    await open();
    way("modpack").click();
    await settle();
    expect(title()).toBe("Install a modpack");
    expect(fake.called("search_modpacks")).toEqual([{ query: "", offset: 0 }]);
    expect(target.querySelector(".pack")!.textContent).toContain("4.1k downloads · by Someone");

    const field = target.querySelector<HTMLInputElement>('input[placeholder="Search Fabric modpacks on Modrinth"]')!;
    for (const text of ["s", "so", "sod "]) {
      type(field, text);
      await settle(100);
    }
    expect(fake.called("search_modpacks")).toHaveLength(1);
    await settle(300);
    expect(fake.called("search_modpacks")).toEqual([
      { query: "", offset: 0 },
      { query: "sod", offset: 0 },
    ]);
  });

  it("tells an empty result, and a failed search in the error line", async () => {
    fake.answers.search_modpacks = () => ({ hits: [] });
    await open();
    way("modpack").click();
    await settle();
    expect(target.querySelector(".packs")!.textContent).toContain("No modpacks found.");
    fake.answers.search_modpacks = () => Promise.reject("Modrinth did not answer.");
    type(target.querySelector<HTMLInputElement>('input[type="search"]')!, "x");
    await settle(300);
    expect(alert()).toBe("Modrinth did not answer.");
  });

  it("tells a search or a create that could not reach the network in words, and never calls the failed list empty", async () => {
    const search = "Modrinth search: Failed to connect to api.modrinth.com port 443 after 0 ms: Couldn't connect to server";
    await open();
    way("modpack").click();
    await settle();
    expect(target.querySelectorAll(".pack")).toHaveLength(2);
    fake.answers.search_modpacks = () => refusal(search, { kind: "unreachable" });
    type(target.querySelector<HTMLInputElement>('input[type="search"]')!, "x");
    await settle(300);
    const packs = target.querySelector(".packs")!;
    expect(packs.querySelectorAll(".pack")).toHaveLength(0);
    expect(packs.textContent).not.toContain("No modpacks found.");
    expect([...packs.querySelectorAll('[role="alert"] p')].map((p) => p.textContent)).toEqual([
      "Could not reach the server. Check your internet connection, then try again.",
      search,
    ]);

    const create = "GET https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Failed to connect to piston-meta.mojang.com port 443 after 0 ms: Couldn't connect to server";
    fake.answers.create_instance = () => refusal(create, { kind: "unreachable", host: "piston-meta.mojang.com" });
    byText(target, "button", "All options").click();
    flush();
    way("create").click();
    flush();
    createButton().click();
    await settle();
    expect([...target.querySelectorAll('[role="alert"] p')].map((p) => p.textContent)).toEqual([
      "Could not reach piston-meta.mojang.com. Check your internet connection, then try again.",
      create,
    ]);
  });

  it("installs a modpack with its id and title, every Install disabled and the row Starting… meanwhile", async () => {
    let answer!: (id: string) => void;
    fake.answers.install_modpack = () => new Promise((r) => (answer = r));
    await open();
    way("modpack").click();
    await settle();
    const [first] = [...target.querySelectorAll<HTMLButtonElement>(".pack button")];
    byText(target, ".pack button", "Install").click();
    await settle();
    expect(fake.called("install_modpack")).toEqual([{ projectId: "p1", title: "Quick Pack" }]);
    expect(first.textContent!.trim()).toBe("Starting…");
    expect([...target.querySelectorAll<HTMLButtonElement>(".pack button")].every((b) => b.disabled)).toBe(true);
    answer("task-3");
    await settle();
    expect(store.newInstanceOpen).toBe(false);
  });

  it("hands over to the import dialog for other launchers", async () => {
    store.importSource = {
      launcher: "x",
      kind: "folder",
      name: "X",
      path: "/p/x",
      minecraft: null,
      loader: null,
      mods: 0,
      resourcepacks: 0,
      shaderpacks: 0,
      worlds: [],
      has_options: false,
      has_servers: false,
      has_config: false,
      schematics: 0,
      notes: [],
    };
    await open();
    way("launcher").click();
    flush();
    expect(store.newInstanceOpen).toBe(false);
    expect(store.importSource).toBeNull();
    expect(store.importOpen).toBe(true);
  });

  it("refuses a mod dropped on the file step before asking the launcher", async () => {
    await open();
    way("file").click();
    flush();
    expect(drops.onDrop).not.toBeNull();
    drops.onDrop!(["/downloads/sodium.jar"]);
    await settle();
    expect(alert()).toBe("Mods go into an instance: open it and drop them on its Content tab.");
    expect(fake.calls.filter(([c]) => c.startsWith("inspect"))).toEqual([]);
    expect(store.newInstanceOpen).toBe(true);
  });

  it("asks the launcher about a dropped folder or a name of any ending, and routes by its kind", async () => {
    fake.answers.inspect_file = ({ path }) => ({ launcher: "Folder", kind: "folder", name: "folder", path });
    await open();
    way("file").click();
    flush();
    drops.onDrop!(["/games/folder"]);
    await settle();
    expect(fake.called("inspect_file")).toEqual([{ path: "/games/folder" }]);
    expect(store.importOpen).toBe(true);
    expect(store.newInstanceOpen).toBe(false);
  });

  it("creates a dropped Modrinth pack at once with the chosen version as fallback", async () => {
    fake.answers.inspect_file = () => ({ launcher: "Modrinth pack", kind: "mrpack", name: "Drop Pack", minecraft: "" });
    await open();
    way("file").click();
    flush();
    drops.onHover!(true);
    flush();
    expect(target.querySelector(".zone.hover")).not.toBeNull();
    drops.onDrop!(["/p/Drop.MRPACK", "/p/other.zip"]);
    await settle();
    expect(store.newInstanceOpen).toBe(false);
    expect(fake.called("inspect_file")).toEqual([{ path: "/p/Drop.MRPACK" }]);
    expect(fake.called("create_instance")).toEqual([{ req: { name: "Drop Pack", minecraft: "1.21.11", preset: "mrpack", path: "/p/Drop.MRPACK" } }]);
  });

  it("opens the import dialog for a CurseForge zip, and keeps the dialog open with a failed read", async () => {
    const inspection = { launcher: "CurseForge pack", kind: "curseforge", name: "CF", minecraft: "1.21.1" };
    fake.answers.inspect_file = () => inspection;
    fake.dialogAnswer = "/p/cf.zip";
    await open();
    way("file").click();
    flush();
    byText(target, "button", "Open file").click();
    await settle();
    await vi.dynamicImportSettled();
    await settle();
    expect(fake.dialogs).toEqual([{ multiple: false, filters: [{ name: "Pack file", extensions: ["lcpack", "mrpack", "zip", "tarnwickpack"] }, { name: "All files", extensions: ["*"] }] }]);
    expect(store.importSource).toEqual(inspection);
    expect(store.importOpen).toBe(true);
    closedByFrame();

    let refuse!: (why: string) => void;
    fake.answers.inspect_file = () => new Promise((_, reject) => (refuse = reject));
    await open();
    way("file").click();
    flush();
    drops.onDrop!(["/p/odd.mrpack"]);
    await settle();
    // Open while the launcher reads; the refusal stays in the file step, under the button.
    expect(store.newInstanceOpen).toBe(true);
    expect(target.querySelector(".zone")!.textContent).toContain("Reading the file…");
    refuse("This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive");
    await settle();
    expect(store.newInstanceOpen).toBe(true);
    expect(title()).toBe("Import from file");
    expect(target.querySelector(".zone .failure")!.textContent).toBe("This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive");
  });

  // The pressed way goes with the list it was in: the focus moves on rather
  // than falling to the page.
  it.each([
    ["create", "INPUT"],
    ["modpack", "INPUT"],
    ["file", "BUTTON"],
  ])("moves the focus into the %s step, and back onto its way with All options", async (id, tag) => {
    await open();
    way(id).focus();
    way(id).click();
    await settle();
    const at = document.activeElement as HTMLElement;
    expect(at.tagName).toBe(tag);
    expect(target.contains(at)).toBe(true);
    expect(at.classList.contains("back")).toBe(false);
    byText(target, "button", "All options").click();
    await settle();
    expect(document.activeElement).toBe(way(id));
  });

  it("names each modpack's Install by its pack", async () => {
    await open();
    way("modpack").click();
    await settle();
    const names = [...target.querySelectorAll<HTMLButtonElement>(".pack button")].map((b) => b.getAttribute("aria-label"));
    expect(new Set(names).size).toBe(names.length);
    expect(names[0]).toBe("Install Quick Pack");
  });

  it("goes back to all options and clears the error", async () => {
    await open();
    way("file").click();
    flush();
    drops.onDrop!(["/x.jar"]);
    await settle();
    expect(alert()).not.toBeNull();
    byText(target, "button", "All options").click();
    flush();
    expect(title()).toBe("New instance");
    expect(alert()).toBeNull();
    expect(drops.onDrop).toBeNull();
  });
});
