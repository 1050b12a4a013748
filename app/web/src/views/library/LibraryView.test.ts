import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { drops, fakeDropsModule } from "../../testing/fakeDrops";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import { instanceSummary } from "../../testing/instanceSummary";
import type { InstanceSummary } from "../../lib/host/records";

// The web view's drops, driven by the test.
vi.mock("../../lib/drops", () => fakeDropsModule());

let fake: FakeHost;
let store: UiStore;
let svelte: typeof import("svelte");
let target: HTMLElement;

const flush = () => svelte.flushSync();

function sample(id: string, name: string, more: Partial<InstanceSummary> = {}): InstanceSummary {
  return instanceSummary({
    id,
    name,
    minecraft: "1.21.11",
    fabric_loader: "0.19.5",
    created_ms: 1000,
    last_played_ms: null,
    last_launch: null,
    last_crash: null,
    favorite: false,
    icon_path: null,
    icons: [],
    mod_count: 0,
    playtime_ms: 0,
    path: `/data/instances/${id}`,
    tarnwick_client: false,
    client_available: false,
    fps_boost: false,
    ...more,
  });
}

compileFirst(() => import("./LibraryView.svelte"));

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  store.instances = [sample("alpha", "Alpha"), sample("bravo", "Bravo")];
  store.loaded = true;
  fake.answers.list_instances = () => store.instances.map((i) => ({ ...i }));
});

afterEach(() => {
  closeStage();
  document.body.innerHTML = "";
});

async function show() {
  const LibraryView = (await import("./LibraryView.svelte")).default;
  mountOnStage(LibraryView);
  flush();
}

const cardOf = (id: string) => target.querySelector<HTMLElement>(`article.card[data-id="${id}"]`)!;
const menu = () => document.querySelector<HTMLElement>('[role="menu"]');
const menuLabels = () => [...menu()!.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent!.trim());
const item = (label: string) => byText(document.body, '[role="menuitem"]', label);

// The file dialog's module loads on first use, outside the fake clock.
async function untilDialog() {
  await settle();
  await vi.dynamicImportSettled();
  await settle();
}

function rightClick(el: HTMLElement, x = 40, y = 60) {
  el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y }));
  flush();
}

describe("library view", () => {
  it("shows three busy placeholders until the list has loaded", async () => {
    store.loaded = false;
    await show();
    const grid = target.querySelector('[aria-busy="true"]')!;
    expect(grid.children).toHaveLength(3);
    expect(target.querySelector("article.card")).toBeNull();
  });

  it("shows the empty state without instances, and its button opens the dialog", async () => {
    store.instances = [];
    await show();
    expect(target.textContent).toContain("Make your first instance");
    expect(target.textContent).toContain(
      "Optimized sets up Fabric with Sodium, Lithium and three more performance mods from Modrinth. It takes about a minute on a fast connection.",
    );
    expect(target.querySelector('input[type="search"]')).toBeNull();
    byText(target, "button", "New instance").click();
    expect(store.newInstanceOpen).toBe(true);
  });

  it("counts the instances and tells an unmatched search with the query as typed", async () => {
    await show();
    expect(target.querySelector(".count")!.textContent).toBe("2 instances");
    const search = target.querySelector<HTMLInputElement>('input[placeholder="Search instances"]')!;
    search.value = " zulu ";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    flush();
    expect(target.textContent).toContain("No instance matches “ zulu ”.");
    search.value = "BRA";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    flush();
    expect([...target.querySelectorAll("article.card")].map((a) => a.getAttribute("data-id"))).toEqual(["bravo"]);
  });

  it("shows Jump in above the cards while the search is empty, keeping its pings while searching", async () => {
    fake.answers.jump_in = () => ({
      servers: [{ instance_id: "alpha", instance_name: "Alpha", name: "Hub", ip: "hub.example", icon: null, last_ms: 5 }],
      worlds: [],
    });
    fake.answers.ping_server = () => ({ online: true, players: 3, max_players: 9, motd: "", version: "", latency_ms: 1, favicon: null });
    await show();
    await settle();
    const jumpIn = () => target.querySelector('section[aria-label="Jump in"]');
    expect(jumpIn()).not.toBeNull();
    expect(jumpIn()!.compareDocumentPosition(target.querySelector("article.card")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    const search = target.querySelector<HTMLInputElement>('input[placeholder="Search instances"]')!;
    search.value = "al";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    flush();
    expect(jumpIn()).toBeNull();
    search.value = "";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect(jumpIn()!.textContent).toContain("3 online");
    expect(fake.called("ping_server")).toHaveLength(1);
  });

  it("follows a run: crashed last time, playing now while busy, and the rule again after the exit", async () => {
    store.instances = [sample("alpha", "Alpha", { last_launch: { at_ms: 0, exit_code: 1, stopped: false, to_title_ms: 12010, to_usable_ms: null, marks: [] } })];
    await show();
    const card = cardOf("alpha");
    expect(card.querySelector("footer")!.textContent).toContain("Crashed last time");
    expect(card.querySelector('[title="Last launch, Play to title screen"]')!.textContent).toContain("12.0 s");

    byText(card, "button", "Play").click();
    await settle();
    expect(card.classList.contains("live")).toBe(true);
    expect(card.querySelector("footer")!.textContent).toContain("Playing now");
    expect(card.querySelector('[title="Launching"]')).not.toBeNull();
    expect(card.textContent).not.toContain("Never played");

    fake.emit("game-state", { id: "alpha", state: "exited", code: 1 });
    await settle();
    expect(card.classList.contains("live")).toBe(false);
    expect(card.querySelector("footer")!.textContent).toContain("Crashed last time");
  });

  it("reads ready with play time and last played, a favourite's star, and the facts line", async () => {
    store.instances = [sample("alpha", "Alpha", { favorite: true, playtime_ms: 5_400_000, last_played_ms: Date.now() - 7_200_000, mod_count: 1 })];
    await show();
    const card = cardOf("alpha");
    expect(card.querySelector('[title="Favorite"]')).not.toBeNull();
    expect(card.querySelector(".facts")!.textContent).toBe("1.21.11 · Fabric 0.19.5 · 1 mod");
    const footer = card.querySelector("footer")!.textContent!;
    expect(footer).toContain("Ready");
    expect(footer).toContain("1 hour");
    expect(footer).toContain("2h ago");
  });

  it.each([
    [["i1.png", "i2.png"], 9, 2, "+7"],
    [["i1.png", "i2.png", "i3.png", "i4.png"], 4, 3, "+1"],
    [["i1.png"], 1, 1, null],
  ])("a card with icons %j and %d mods shows %d plates and %s", async (icons, mods, plates, more) => {
    store.instances = [sample("alpha", "Alpha", { icons, mod_count: mods })];
    await show();
    const cover = cardOf("alpha").querySelector(".cover")!;
    expect(cover.querySelectorAll(".plate img")).toHaveLength(plates);
    expect(cover.querySelector(".more")?.textContent ?? null).toBe(more);
  });

  it("shows the faint crystal without mod icons, and the own icon when one is set", async () => {
    store.instances = [sample("alpha", "Alpha"), sample("bravo", "Bravo", { icon_path: "/pics/b.png" })];
    await show();
    expect(cardOf("alpha").querySelector(".plate .crystal.faint")).not.toBeNull();
    const own = [...cardOf("bravo").querySelectorAll<HTMLImageElement>(".cover img")].map((i) => i.getAttribute("src"));
    expect(own).toEqual([`asset://localhost/${encodeURIComponent("/pics/b.png")}`, `asset://localhost/${encodeURIComponent("/pics/b.png")}`]);
  });

  it("opens the instance page on a click of the body or Enter on the cover, not from the footer", async () => {
    await show();
    const card = cardOf("alpha");
    card.querySelector<HTMLElement>("footer")!.click();
    expect(store.page.name).toBe("library");
    card.querySelector<HTMLElement>(".body")!.click();
    expect(store.page).toEqual({ name: "instance", id: "alpha", tab: "content" });
    store.page = { name: "library" };
    const cover = card.querySelector<HTMLElement>('[role="link"]')!;
    expect(cover.getAttribute("aria-label")).toBe("Open Alpha");
    cover.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(store.page).toEqual({ name: "instance", id: "alpha", tab: "content" });
  });

  it("imports nothing dropped while the terms are not accepted", async () => {
    store.settings = { ...store.settings, accepted_terms: "" };
    store.settingsLoaded = true;
    fake.answers.inspect_file = () => ({ launcher: "Modrinth pack", kind: "mrpack", name: "Pack", minecraft: "" });
    await show();
    drops.onDrop!(["/p/b.mrpack"]);
    await settle();
    expect(fake.called("inspect_file")).toEqual([]);
    expect(fake.called("create_instance")).toEqual([]);
  });

  it("imports the first dropped path with the first client version as fallback, and shows a refusal", async () => {
    store.info = { version: "1", data_dir: "/d", client_versions: ["26.3", "1.21.11"] };
    fake.answers.inspect_file = () => ({ launcher: "Modrinth pack", kind: "mrpack", name: "Pack", minecraft: "" });
    await show();
    drops.onHover!(true);
    flush();
    expect(target.querySelector('[aria-live="polite"]')!.textContent).toContain("Drop to import: a modpack (.mrpack)");
    drops.onHover!(false);
    drops.onDrop!(["/p/mods.jar", "/p/b.mrpack"]);
    await settle();
    expect(target.querySelector('[role="alert"]')!.textContent).toBe("Mods go into an instance: open it and drop them on its Content tab.");
    expect(fake.called("create_instance")).toEqual([]);

    drops.onDrop!(["/p/b.mrpack", "/p/c.mrpack", "/p/d.mrpack"]);
    await settle();
    expect(target.querySelector('[role="alert"]')).toBeNull();
    expect(fake.called("inspect_file")).toEqual([{ path: "/p/b.mrpack" }]);
    expect(fake.called("create_instance")).toEqual([{ req: { name: "Pack", minecraft: "26.3", preset: "mrpack", path: "/p/b.mrpack" } }]);
  });
});

describe("many instances", () => {
  // The grid's places in order: each built card, and each slot of the runs
  // between them.
  const places = (grid: Element) => [...grid.querySelectorAll<HTMLElement>(":scope > article.card, :scope > .run > .slot")];

  // A slot scrolled near builds its card.
  async function buildCard(grid: Element, id: string) {
    seen!([{ target: grid.querySelector(`.slot[data-slot="${id}"]`)!, isIntersecting: true }]);
    flush();
    await settle();
  }

  // jsdom has no intersection observer: this one reports what the test says.
  let seen: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null;
  // What the observer watches now.
  const watched = new Set<Element>();
  beforeEach(() => {
    seen = null;
    watched.clear();
    (globalThis as any).IntersectionObserver = class {
      constructor(callback: typeof seen) {
        seen = callback;
      }
      observe(node: Element) {
        watched.add(node);
      }
      unobserve(node: Element) {
        watched.delete(node);
      }
      disconnect() {
        watched.clear();
      }
    };
  });
  afterEach(() => delete (globalThis as any).IntersectionObserver);

  it("builds the first screenful of cards, the rest as they come near, in the same order for Tab", async () => {
    store.instances = Array.from({ length: 300 }, (_, i) => sample(`i${String(i).padStart(3, "0")}`, `Instance ${String(i).padStart(3, "0")}`));
    await show();
    const grid = target.querySelector(".grid:not([aria-busy])")!;
    expect(grid.querySelectorAll("article.card")).toHaveLength(24);
    const slots = [...grid.querySelectorAll<HTMLElement>(".slot")];
    expect(slots).toHaveLength(276);
    expect(places(grid)[24].getAttribute("aria-label")).toBe("Open Instance 024");

    seen!([{ target: slots[0], isIntersecting: true }, { target: slots[1], isIntersecting: false }]);
    flush();
    expect(places(grid)[24].matches("article.card")).toBe(true);
    expect(places(grid)[25].matches(".slot")).toBe(true);

    // Reached with the keyboard, a slot builds its card and passes the focus into it.
    const slot = grid.querySelector<HTMLElement>('.slot[data-slot="i200"]')!;
    slot.focus();
    await settle();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Open Instance 200");
    expect(document.activeElement?.closest("article")?.getAttribute("data-id")).toBe("i200");

    // A search shows its matches built, whatever their place before.
    const search = target.querySelector<HTMLInputElement>('input[aria-label="Search instances"]')!;
    search.value = "Instance 29";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    flush();
    expect(grid.querySelectorAll(".slot")).toHaveLength(0);
    expect([...grid.querySelectorAll<HTMLElement>("article.card")].map((c) => c.dataset.id)).toEqual(
      Array.from({ length: 10 }, (_, i) => `i29${i}`),
    );
  });

  it("watches every slot shown and no other, after a search as at first", async () => {
    store.instances = Array.from({ length: 60 }, (_, i) => sample(`i${String(i).padStart(3, "0")}`, `Instance ${String(i).padStart(3, "0")}`));
    await show();
    const grid = target.querySelector(".grid:not([aria-busy])")!;
    const slots = () => new Set(grid.querySelectorAll(".slot"));
    expect(watched).toEqual(slots());
    expect(watched.size).toBe(36);
    await buildCard(grid, "i030");
    grid.querySelector<HTMLElement>('.slot[data-slot="i040"]')!.focus();
    await settle();
    expect(watched).toEqual(slots());
    expect(watched.size).toBe(34);

    const search = target.querySelector<HTMLInputElement>('input[aria-label="Search instances"]')!;
    for (const text of ["Instance 05", ""]) {
      search.value = text;
      search.dispatchEvent(new Event("input", { bubbles: true }));
      flush();
      await settle();
    }
    expect(grid.isConnected).toBe(true);
    expect(watched).toEqual(slots());
    expect(watched.size).toBe(34);
  });

  // The unbuilt slots are elements the page makes itself, outside the
  // template: a name is only ever the text of its label, whatever it holds.
  it("names a slot by its instance alone, whatever characters the name holds", async () => {
    const names = ['Quote " onfocus="alert(1)', "<img src=x onerror=alert(1)>", "Amp &amp; & &lt;", "Apos ' and `tick`"];
    store.instances = [
      ...Array.from({ length: 24 }, (_, i) => sample(`i${String(i).padStart(3, "0")}`, `Instance ${String(i).padStart(3, "0")}`)),
      ...names.map((name, i) => sample(`odd "${i}" <id>&`, name)),
    ];
    await show();
    const grid = target.querySelector(".grid:not([aria-busy])")!;
    const slots = [...grid.querySelectorAll<HTMLElement>(".slot")];
    expect(slots.map((s) => s.getAttribute("aria-label"))).toEqual(names.map((n) => `Open ${n}`));
    expect(slots.map((s) => s.dataset.slot)).toEqual(names.map((_, i) => `odd "${i}" <id>&`));
    for (const slot of slots) {
      expect(slot.getAttributeNames()).toEqual(["class", "data-slot", "role", "tabindex", "aria-label"]);
      expect(slot.childNodes).toHaveLength(0);
    }
    expect(grid.querySelector("img:not(.card img)")).toBeNull();
    expect(places(grid)).toHaveLength(28);

    // Such a slot still builds its card.
    seen!([{ target: slots[1], isIntersecting: true }]);
    flush();
    await settle();
    const built = [...grid.querySelectorAll<HTMLElement>("article.card")].find((c) => c.dataset.id === 'odd "1" <id>&');
    expect(built?.querySelector(".name .text")?.textContent).toBe(names[1]);
  });

  // A card built later splits the slots around it; the cards already built
  // stay the same elements, with whatever they show.
  it("keeps every built card's element when a card before it is built", async () => {
    store.instances = Array.from({ length: 80 }, (_, i) => sample(`i${String(i).padStart(3, "0")}`, `Instance ${String(i).padStart(3, "0")}`));
    await show();
    const grid = target.querySelector(".grid:not([aria-busy])")!;
    await buildCard(grid, "i050");
    const first = grid.querySelector('article.card[data-id="i003"]');
    const later = grid.querySelector('article.card[data-id="i050"]');
    await buildCard(grid, "i030");
    await buildCard(grid, "i049");
    expect(grid.querySelector('article.card[data-id="i003"]')).toBe(first);
    expect(grid.querySelector('article.card[data-id="i050"]')).toBe(later);
    expect(places(grid).map((c) => c.dataset.id ?? c.dataset.slot)).toEqual(
      Array.from({ length: 80 }, (_, i) => `i${String(i).padStart(3, "0")}`),
    );
    expect([...grid.querySelectorAll<HTMLElement>("article.card")].map((c) => c.dataset.id).slice(24)).toEqual(["i030", "i049", "i050"]);
    expect(watched).toEqual(new Set(grid.querySelectorAll(".slot")));
    expect(watched.size).toBe(53);
  });

  it("builds a slot reached backwards with its card's last control focused, as Shift+Tab lands on a built card", async () => {
    store.instances = Array.from({ length: 30 }, (_, i) => sample(`i${String(i).padStart(3, "0")}`, `Instance ${String(i).padStart(3, "0")}`));
    await show();
    const grid = target.querySelector(".grid:not([aria-busy])")!;
    await buildCard(grid, "i026");
    // From the cover of the card after it, back into the slot.
    grid.querySelector<HTMLElement>('article.card[data-id="i026"] [role="link"]')!.focus();
    grid.querySelector<HTMLElement>('.slot[data-slot="i025"]')!.focus();
    await settle();
    const card = grid.querySelector<HTMLElement>('article.card[data-id="i025"]')!;
    const controls = [...card.querySelectorAll<HTMLElement>("button, [tabindex]")].filter((c) => c.tabIndex >= 0 && !(c as HTMLButtonElement).disabled);
    expect(controls.length).toBeGreaterThan(1);
    expect(document.activeElement).toBe(controls.at(-1));
    expect(document.activeElement?.closest("footer")).not.toBeNull();
  });
});

describe("card context menu", () => {
  it("opens at the pointer with the entries in order", async () => {
    await show();
    rightClick(cardOf("alpha"), 40, 60);
    expect(cardOf("alpha").classList.contains("menu-open")).toBe(true);
    expect(menuLabels()).toEqual([
      "Play",
      "Add to favorites",
      "Add content",
      "View instance",
      "Duplicate instance",
      "Open folder",
      "Copy path",
      "Export…",
      "Edit icon",
      "Delete",
    ]);
    expect(menu()!.querySelectorAll('[role="separator"]')).toHaveLength(2);
    expect(menu()!.style.left).toBe("40px");
    expect(menu()!.style.top).toBe("60px");
    expect(document.activeElement!.textContent!.trim()).toBe("Play");
  });

  it("opens from Shift+F10 beside the card's corner", async () => {
    await show();
    const card = cardOf("alpha");
    card.getBoundingClientRect = () => ({ left: 100, top: 200, right: 370, bottom: 414, width: 270, height: 214, x: 100, y: 200, toJSON() {} });
    card.dispatchEvent(new KeyboardEvent("keydown", { key: "F10", shiftKey: true, bubbles: true }));
    flush();
    expect(menu()!.style.left).toBe("124px");
    expect(menu()!.style.top).toBe("240px");
  });

  it("duplicates with its notes, then refreshes the list", async () => {
    await show();
    rightClick(cardOf("alpha"));
    item("Duplicate instance").click();
    flush();
    expect(menu()).toBeNull();
    expect(cardOf("alpha").querySelector('[role="status"]')!.textContent).toBe("Duplicating…");
    await settle();
    expect(fake.called("duplicate_instance")).toEqual([{ id: "alpha" }]);
    expect(fake.called("list_instances")).toHaveLength(1);
    expect(cardOf("alpha").querySelector('[role="status"]')!.textContent).toBe("Copied as “Alpha copy”");
    await settle(2600);
    expect(cardOf("alpha").querySelector('[role="status"]')).toBeNull();
  });

  it("shows a failed action's sentence as the note and leaves the list alone", async () => {
    fake.answers.duplicate_instance = () => Promise.reject("Close the game before duplicating it.");
    await show();
    rightClick(cardOf("alpha"));
    item("Duplicate instance").click();
    await settle();
    expect(cardOf("alpha").querySelector('[role="status"]')!.textContent).toBe("Close the game before duplicating it.");
    expect(fake.called("list_instances")).toEqual([]);
    // A newer note restarts the time.
    await settle(2000);
    rightClick(cardOf("alpha"));
    item("Duplicate instance").click();
    await settle(1000);
    expect(cardOf("alpha").querySelector('[role="status"]')).not.toBeNull();
  });

  it.each([
    ["Add to favorites", "set_favorite", { id: "alpha", favorite: true }, true],
    ["Open folder", "open_folder", { id: "alpha", sub: null }, false],
  ])("%s sends %s with %j", async (label, command, args, refreshes) => {
    await show();
    rightClick(cardOf("alpha"));
    item(label).click();
    await settle();
    expect(fake.called(command)).toEqual([args]);
    expect(fake.called("list_instances")).toHaveLength(refreshes ? 1 : 0);
  });

  it("offers to remove a favourite", async () => {
    store.instances = [sample("alpha", "Alpha", { favorite: true })];
    await show();
    rightClick(cardOf("alpha"));
    item("Remove from favorites").click();
    await settle();
    expect(fake.called("set_favorite")).toEqual([{ id: "alpha", favorite: false }]);
  });

  it("copies the folder path", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await show();
    rightClick(cardOf("alpha"));
    item("Copy path").click();
    await settle();
    expect(writeText).toHaveBeenCalledWith("/data/instances/alpha");
    expect(cardOf("alpha").querySelector('[role="status"]')!.textContent).toBe("Folder path copied");
  });

  it("reads the instance with get_instance and opens the export dialog on its record, afresh each time", async () => {
    fake.answers.list_files = () => [];
    // The launcher's record is newer than the card's copy.
    fake.answers.get_instance = ({ id }) => ({ ...sample(id, "Alpha renamed"), java_path: "/java" });
    await show();
    rightClick(cardOf("alpha"));
    item("Export…").click();
    await settle();
    expect(fake.called("get_instance")).toEqual([{ id: "alpha" }]);
    expect(fake.called("list_files")[0]).toMatchObject({ id: "alpha" });
    const dialog = () => [...document.querySelectorAll("dialog")].find((d) => d.querySelector("h2")?.textContent === "Export Alpha renamed");
    expect(dialog()).toBeDefined();
    byText(dialog()!, "[data-format] .format-title", "Minecraft folder").click();
    await settle();
    byText(dialog()!, "button", "Cancel").click();
    await settle();
    expect(dialog()).toBeUndefined();
    rightClick(cardOf("alpha"));
    item("Export…").click();
    await settle();
    expect(dialog()!.querySelector('[data-format="tarnwick"]')!.getAttribute("aria-checked")).toBe("true");
  });

  it("shows a refused get_instance as the card's note and opens no export dialog", async () => {
    fake.answers.get_instance = () => Promise.reject("Instance not found: alpha");
    await show();
    rightClick(cardOf("alpha"));
    item("Export…").click();
    await settle();
    expect(cardOf("alpha").querySelector('[role="status"]')!.textContent).toBe("Instance not found: alpha");
    expect([...document.querySelectorAll("dialog h2")].some((h) => h.textContent?.startsWith("Export"))).toBe(false);
  });

  it("goes to the browse view for this instance from Add content", async () => {
    await show();
    rightClick(cardOf("alpha"));
    item("Add content").click();
    expect(store.page).toEqual({ name: "browse", target: "alpha" });
  });

  it("deletes only after the confirmation, closing it first", async () => {
    await show();
    rightClick(cardOf("alpha"));
    item("Delete").click();
    flush();
    const dialog = document.querySelector("dialog")!;
    expect(dialog.querySelector("h2")!.textContent).toBe("Delete Alpha?");
    expect(dialog.textContent).toContain(
      "The instance folder goes to the Trash with its worlds, screenshots, mods and settings. Restore it from there if you change your mind.",
    );
    byText(dialog, "button", "Keep it").click();
    flush();
    expect(document.querySelector("dialog")).toBeNull();
    expect(fake.called("delete_instance")).toEqual([]);

    rightClick(cardOf("alpha"));
    item("Delete").click();
    flush();
    byText(document.querySelector("dialog")!, "button", "Delete").click();
    flush();
    expect(document.querySelector("dialog")).toBeNull();
    store.instances = [];
    await settle();
    expect(fake.called("delete_instance")).toEqual([{ id: "alpha" }]);
    expect(fake.called("list_instances")).toHaveLength(1);
    expect(target.querySelector("article.card")).toBeNull();
  });

  it("greys out what cannot run while the game is busy", async () => {
    store.runs.alpha = { state: "starting", marks: {}, error: null, code: null, log: [], dismissed: false };
    await show();
    rightClick(cardOf("alpha"));
    expect(menuLabels()[0]).toBe("Playing now");
    for (const label of ["Playing now", "Duplicate instance", "Delete"]) expect(item(label).getAttribute("aria-disabled")).toBe("true");
    item("Delete").click();
    flush();
    expect(document.querySelector("dialog")).toBeNull();
    expect(menu()).not.toBeNull();
  });

  it("chooses a photo through the image dialog, and goes back to the mod icons", async () => {
    store.instances = [sample("alpha", "Alpha"), sample("bravo", "Bravo", { icon_path: "/pics/b.png" })];
    fake.dialogAnswer = "/pics/new.webp";
    await show();
    rightClick(cardOf("alpha"));
    item("Edit icon").click();
    await settle();
    expect(item("Use mod icons").getAttribute("aria-disabled")).toBe("true");
    item("Choose photo…").click();
    await untilDialog();
    expect(fake.dialogs).toEqual([{ multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif"] }] }]);
    expect(fake.called("set_instance_icon")).toEqual([{ id: "alpha", path: "/pics/new.webp" }]);
    expect(fake.called("list_instances")).toHaveLength(1);

    rightClick(cardOf("bravo"));
    item("Edit icon").click();
    await settle();
    item("Use mod icons").click();
    await settle();
    expect(fake.called("set_instance_icon")).toEqual([
      { id: "alpha", path: "/pics/new.webp" },
      { id: "bravo", path: null },
    ]);
  });

  it("sends nothing when the photo dialog is cancelled", async () => {
    fake.dialogAnswer = null;
    await show();
    rightClick(cardOf("alpha"));
    item("Edit icon").click();
    await settle();
    item("Choose photo…").click();
    await untilDialog();
    expect(fake.called("set_instance_icon")).toEqual([]);
  });

  it("never opens the instance page from a click in the menu", async () => {
    await show();
    rightClick(cardOf("alpha"));
    item("Open folder").click();
    expect(store.page.name).toBe("library");
  });
});
