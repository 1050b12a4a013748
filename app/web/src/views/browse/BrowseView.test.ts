import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, refusal, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import { pagerItems } from "./browse";
import { instanceSummary } from "../../testing/instanceSummary";

describe("pager numbers", () => {
  it.each<[number, number, (number | "…")[]]>([
    [1, 5, [1, 2, 3, "…", 5]],
    [5, 5, [1, "…", 3, 4, 5]],
    [3, 5, [1, 2, 3, 4, 5]],
    [6, 12, [1, "…", 4, 5, 6, 7, 8, "…", 12]],
    [4, 12, [1, 2, 3, 4, 5, 6, "…", 12]],
    [1, 2, [1, 2]],
    [1, 1, [1]],
  ])("page %i of %i", (current, count, expected) => {
    expect(pagerItems(current, count)).toEqual(expected);
  });
});

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

function hit(n: number, more: Record<string, unknown> = {}) {
  return {
    project_id: `p${n}`,
    title: `Project ${n}`,
    author: "someone",
    description: "Does things.",
    icon_url: null,
    downloads: 4127,
    categories: ["fabric", "optimization", "iris", "utility", "library", "decoration"],
    ...more,
  };
}

compileFirst(() => import("./BrowseView.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  store.instances = [
    instanceSummary({ id: "a", name: "Alpha", minecraft: "1.21.4" }),
    instanceSummary({ id: "b", name: "Beta", minecraft: "26.3" }),
  ];
  store.loaded = true;
  fake.answers.browse_search = () => ({ hits: [hit(1), hit(2)], offset: 0, limit: 20, total_hits: 2 });
  fake.answers.list_content = () => [{ project_id: "p2" }, { project_id: null }, { project_id: "" }];
  fake.answers.list_files = () => [
    { name: "Castle", is_dir: true, size: 1, modified_ms: 1 },
    { name: "notes.txt", is_dir: false, size: 1, modified_ms: 1 },
    { name: "Farm", is_dir: true, size: 1, modified_ms: 1 },
  ];
  fake.answers.list_instances = () => store.instances;
});

afterEach(() => {
  closeStage();
  document.body.innerHTML = "";
});

async function show(props: Record<string, unknown> = { target: null }) {
  const View = (await import("./BrowseView.svelte")).default;
  mountOnStage(View, props);
  await settle();
}

const searches = () => fake.called("browse_search");
const row = (id: string) => target.querySelector<HTMLElement>(`.result[data-project="${id}"]`)!;
const tab = (label: string) => byText(target, '[role="radio"]', label) as HTMLButtonElement;
const pager = () => [...target.querySelectorAll(".pager .page-number, .pager .gap")].map((e) => e.textContent!.trim());
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const status = () => target.querySelector('[role="status"]')?.textContent ?? null;
const installButton = (id: string) => byText(row(id), "button", "Install") as HTMLButtonElement;
const field = () => target.querySelector<HTMLInputElement>('input[placeholder="Search Modrinth"]')!;

function type(text: string) {
  field().value = text;
  field().dispatchEvent(new Event("input", { bubbles: true }));
}

function pick(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("browse view", () => {
  it("searches at once, then once 280 ms after the last keystroke, and at once when cleared", async () => {
    await show();
    expect(searches()).toEqual([{ query: "", kind: "mod", minecraft: "1.21.4", sort: "relevance", offset: 0 }]);
    for (const text of ["s", "so", "sod "]) {
      type(text);
      await settle(100);
    }
    expect(searches()).toHaveLength(1);
    await settle(180);
    expect(searches()).toHaveLength(2);
    expect(searches()[1]).toMatchObject({ query: "sod", offset: 0 });
    type("");
    await settle();
    expect(searches()).toHaveLength(3);
  });

  it("shows the rows, their categories and the scope line of each kind", async () => {
    await show();
    expect(row("p1").querySelector(".name")!.textContent).toBe("Project 1");
    expect(row("p1").textContent).toContain("by someone");
    expect(row("p1").querySelector(".downloads")!.textContent).toBe("4.1k");
    expect([...row("p1").querySelectorAll(".tag")].map((t) => t.textContent)).toEqual(["optimization", "utility", "library"]);
    expect(target.querySelector(".scope")!.textContent).toBe("2 results for Minecraft 1.21.4 with Fabric");
    tab("Shaders").click();
    await settle();
    expect(target.querySelector(".scope")!.textContent).toBe("2 results for Minecraft 1.21.4 · Iris is added automatically");
    tab("Datapacks").click();
    await settle();
    expect(target.querySelector(".scope")!.textContent).toBe("2 results for Minecraft 1.21.4 · added to the world you pick");
    tab("Modpacks").click();
    await settle();
    expect(target.querySelector(".scope")!.textContent).toBe("2 results · Fabric modpacks · each one becomes a new instance");
    expect(target.textContent).not.toContain("Install into");
    fake.answers.browse_search = () => ({ hits: [], total_hits: 0 });
    type("zzz");
    await settle(280);
    expect(target.querySelector(".scope")!.textContent).toBe("Fabric modpacks · each one becomes a new instance");
    expect(target.querySelector(".nothing")!.textContent).toBe("Nothing found for “zzz”.");
  });

  it("says 1 result for one hit", async () => {
    fake.answers.browse_search = () => ({ hits: [hit(1)], offset: 0, limit: 20, total_hits: 1 });
    await show();
    expect(target.querySelector(".scope")!.textContent).toBe("1 result for Minecraft 1.21.4 with Fabric");
  });

  it("pages through 95 results and goes back to page 1 on a new tab or sort", async () => {
    fake.answers.browse_search = ({ offset }) => ({ hits: [hit(offset + 1)], total_hits: 95 });
    await show();
    expect(pager()).toEqual(["1", "2", "3", "…", "5"]);
    expect((target.querySelector('[aria-label="Previous page"]') as HTMLButtonElement).disabled).toBe(true);
    byText(target, ".pager button", "5").click();
    await settle();
    expect(searches().at(-1)).toMatchObject({ offset: 80 });
    expect(pager()).toEqual(["1", "…", "3", "4", "5"]);
    expect(target.querySelector('.pager [aria-current="page"]')!.textContent).toBe("5");
    expect((target.querySelector('[aria-label="Next page"]') as HTMLButtonElement).disabled).toBe(true);
    pick(target.querySelector<HTMLSelectElement>('select[aria-label="Sort"]')!, "downloads");
    await settle();
    expect(searches().at(-1)).toMatchObject({ sort: "downloads", offset: 0 });
    expect(pager()).toEqual(["1", "2", "3", "…", "5"]);
  });

  it("drops a reply that arrives after a newer search started", async () => {
    const answers: ((v: unknown) => void)[] = [];
    fake.answers.browse_search = () => new Promise((r) => answers.push(r));
    await show();
    tab("Shaders").click();
    await settle();
    expect(answers).toHaveLength(2);
    answers[1]({ hits: [hit(7)], total_hits: 1 });
    await settle();
    answers[0]({ hits: [hit(1), hit(2)], total_hits: 95 });
    await settle();
    expect([...target.querySelectorAll(".result")].map((r) => r.getAttribute("data-project"))).toEqual(["p7"]);
    expect(target.querySelector(".pager")).toBeNull();
    expect(target.querySelector(".results")!.getAttribute("aria-busy")).toBe("false");
  });

  it("marks installed mods, never data packs, and follows the Install into choice", async () => {
    await show();
    expect(row("p2").querySelector(".badge")!.textContent).toBe("Installed");
    expect(installButton("p1").disabled).toBe(false);
    tab("Datapacks").click();
    await settle();
    expect(row("p2").querySelector(".badge")).toBeNull();
    tab("Mods").click();
    await settle();
    fake.answers.list_content = () => [{ project_id: "p1" }];
    pick(byText(target, ".field-label", "Install into").closest("label")!.querySelector("select")!, "b");
    await settle();
    expect(fake.called("list_content").at(-1)).toEqual({ id: "b" });
    expect(searches().at(-1)).toMatchObject({ minecraft: "26.3", offset: 0 });
    expect(row("p1").querySelector(".badge")!.textContent).toBe("Installed");
    expect(row("p2").querySelector(".badge")).toBeNull();
  });

  it("keeps the newest installed marks when an older listing of the same instance arrives after it", async () => {
    const replies: ((list: unknown) => void)[] = [];
    fake.answers.list_content = () => new Promise((r) => replies.push(r));
    await show();
    const into = byText(target, ".field-label", "Install into").closest("label")!.querySelector("select")!;
    pick(into, "b");
    await settle();
    pick(into, "a");
    await settle();
    expect(fake.called("list_content")).toEqual([{ id: "a" }, { id: "b" }, { id: "a" }]);
    replies[2]([{ project_id: "p1" }]);
    await settle();
    replies[0]([{ project_id: "p2" }]);
    replies[1]([{ project_id: "p2" }]);
    await settle();
    expect(row("p1").querySelector(".badge")!.textContent).toBe("Installed");
    expect(row("p2").querySelector(".badge")).toBeNull();
  });

  it("starts on the target and keeps its choice when the list changes", async () => {
    await show({ target: "b" });
    expect(fake.called("list_content")).toEqual([{ id: "b" }]);
    expect(searches()[0]).toMatchObject({ minecraft: "26.3" });
    store.instances = [instanceSummary({ id: "c", name: "Gamma", minecraft: "1.20.6" }), ...store.instances];
    await settle();
    expect(searches()).toHaveLength(1);
    expect(byText(target, ".field-label", "Install into").closest("label")!.querySelector("select")!.value).toBe("b");
  });

  it("installs a mod and reads Adding… until the content lists it as installed", async () => {
    fake.answers.install_project = () => "task-1";
    await show();
    installButton("p1").click();
    await settle();
    expect(fake.called("install_project")).toEqual([{ id: "a", projectId: "p1", title: "Project 1", kind: "mod", versionId: null }]);
    expect((byText(row("p1"), "button", "Adding…") as HTMLButtonElement).disabled).toBe(true);
    expect((byText(row("p1"), "button", "Pick a version") as HTMLButtonElement).disabled).toBe(true);
    // The job went through, but the content read after it does not list the project yet.
    const reads = fake.called("list_content").length;
    fake.emit("task-done", { id: "task-1", label: "Installing Project 1", ok: true });
    await settle();
    expect(fake.called("list_content").length).toBeGreaterThan(reads);
    expect((byText(row("p1"), "button", "Adding…") as HTMLButtonElement).disabled).toBe(true);
    expect(row("p1").querySelector(".badge")).toBeNull();

    // The next reading after a finished job lists it: the row is marked.
    fake.answers.list_content = () => [{ project_id: "p1" }, { project_id: "p2" }];
    fake.emit("task-done", { id: "task-9", label: "Something else", ok: true });
    await settle();
    expect(row("p1").querySelector(".badge")!.textContent).toBe("Installed");
    expect([...row("p1").querySelectorAll("button")].map((b) => b.textContent?.trim())).not.toContain("Adding…");
  });

  it("frees the row at once on a refusal and after a failed job", async () => {
    fake.answers.install_project = () => Promise.reject("Close the game first.");
    await show();
    installButton("p1").click();
    await settle();
    expect(alert()).toBe("Close the game first.");
    expect(installButton("p1").disabled).toBe(false);
    fake.answers.install_project = () => "task-3";
    installButton("p1").click();
    await settle();
    expect(alert()).toBeNull();
    fake.emit("task-done", { id: "task-3", label: "Installing", ok: false, error: "No build." });
    await settle();
    expect(installButton("p1").disabled).toBe(false);
  });

  it("disables every install but modpacks while the instance's game runs", async () => {
    store.runs.a = { state: "running", marks: {}, error: null, code: null, log: [], dismissed: false };
    await show();
    expect(installButton("p1").disabled).toBe(true);
    expect(target.querySelector(".running")?.textContent).toBe("The game is running. Close it to change mods.");
    tab("Modpacks").click();
    await settle();
    expect(installButton("p1").disabled).toBe(false);
    expect(target.querySelector(".running")).toBeNull();
  });

  it("installs a data pack into the chosen world, and not without a world", async () => {
    fake.answers.install_datapack = () => "task-4";
    await show();
    tab("Datapacks").click();
    await settle();
    const worldSelect = byText(target, ".field-label", "World").closest("label")!.querySelector("select")!;
    expect([...worldSelect.options].map((o) => o.textContent)).toEqual(["Castle", "Farm"]);
    pick(worldSelect, "Farm");
    await settle();
    installButton("p2").click();
    await settle();
    expect(fake.called("install_datapack")).toEqual([{ id: "a", projectId: "p2", title: "Project 2", world: "Farm", versionId: null }]);
    expect(status()).toBe("Adding Project 2 to the world “Farm”.");
    fake.emit("task-done", { id: "task-4", label: "Adding", ok: true });
    await settle();
    expect(installButton("p2").disabled).toBe(false);

    fake.answers.list_files = () => [];
    pick(byText(target, ".field-label", "Install into").closest("label")!.querySelector("select")!, "b");
    await settle();
    const empty = byText(target, ".field-label", "World").closest("label")!.querySelector("select")!;
    expect(empty.disabled).toBe(true);
    expect([...empty.options].map((o) => o.textContent)).toEqual(["No worlds yet"]);
    expect(installButton("p1").disabled).toBe(true);
  });

  it("names each world by its own name, as Jump in does, and installs into its folder", async () => {
    fake.answers.install_datapack = () => "task-6";
    fake.answers.list_files = () => [
      { name: "WalkWorld", is_dir: true, size: 1, modified_ms: 1 },
      { name: "Old", is_dir: true, size: 1, modified_ms: 1 },
    ];
    fake.answers.jump_in = () => ({
      servers: [],
      worlds: [
        { instance_id: "a", instance_name: "A", folder: "WalkWorld", name: "Walk World", last_ms: 1, icon_path: null },
        { instance_id: "b", instance_name: "B", folder: "Old", name: "Someone else's", last_ms: 1, icon_path: null },
      ],
    });
    await show();
    tab("Datapacks").click();
    await settle();
    const worldSelect = byText(target, ".field-label", "World").closest("label")!.querySelector("select")!;
    expect([...worldSelect.options].map((o) => [o.value, o.textContent])).toEqual([["WalkWorld", "Walk World"], ["Old", "Old"]]);
    installButton("p2").click();
    await settle();
    expect(fake.called("install_datapack")).toEqual([{ id: "a", projectId: "p2", title: "Project 2", world: "WalkWorld", versionId: null }]);
    expect(status()).toBe("Adding Project 2 to the world “Walk World”.");
  });

  it("takes back the datapack's notice when its job fails and shows the failure there", async () => {
    fake.answers.install_datapack = () => "task-7";
    await show();
    tab("Datapacks").click();
    await settle();
    installButton("p2").click();
    await settle();
    expect(status()).toBe("Adding Project 2 to the world “Castle”.");
    fake.emit("task-done", { id: "task-7", label: "Adding Project 2 to Castle", ok: false, error: "No datapack build for Minecraft 1.21.4" });
    await settle();
    expect(target.querySelector(".notice")).toBeNull();
    expect(target.querySelector(".failure")?.textContent).toBe("No datapack build for Minecraft 1.21.4");
    expect(byText(row("p2"), "button", "Install")).toBeTruthy();
  });

  it("installs a modpack as a new instance with its notice", async () => {
    fake.answers.install_modpack = () => "task-5";
    await show();
    tab("Modpacks").click();
    await settle();
    expect(row("p1").textContent).not.toContain("Pick a version");
    installButton("p1").click();
    await settle();
    expect(fake.called("install_modpack")).toEqual([{ projectId: "p1", title: "Project 1" }]);
    expect(status()).toBe("Installing Project 1 as a new instance. It shows up in your Library when it is ready.");
    expect(byText(row("p1"), "button", "Adding…")).toBeTruthy();
    fake.emit("task-done", { id: "task-5", label: "Installing", ok: false });
    await settle();
    expect(installButton("p1").disabled).toBe(false);
  });

  it("opens a version panel, labels the versions and installs the chosen one", async () => {
    let answer!: (v: unknown) => void;
    fake.answers.project_versions = () => new Promise((r) => (answer = r));
    fake.answers.install_project = () => "task-6";
    await show();
    const toggle = row("p1").querySelector<HTMLButtonElement>('[aria-label="Pick a version of Project 1"]')!;
    toggle.click();
    await settle();
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(row("p1").textContent).toContain("Loading versions…");
    expect(fake.called("project_versions")).toEqual([{ projectId: "p1", kind: "mod", minecraft: "1.21.4" }]);
    answer([
      { id: "v2", version_number: "2.0.0-beta.1", version_type: "beta", date_published: "2025-11-02T10:00:00Z" },
      { id: "v1", version_number: "1.9.0", version_type: "release", date_published: "2025-09-01T10:00:00Z" },
    ]);
    await settle();
    expect(row("p1").textContent).toContain("Version for Minecraft 1.21.4");
    const select = row("p1").querySelector<HTMLSelectElement>(".versions select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["2.0.0-beta.1 (beta) · 2025-11-02", "1.9.0 · 2025-09-01"]);
    pick(select, "v1");
    await settle();
    byText(row("p1"), "button", "Install this version").click();
    await settle();
    expect(fake.called("install_project")).toEqual([{ id: "a", projectId: "p1", title: "Project 1", kind: "mod", versionId: "v1" }]);
    expect(row("p1").querySelector(".versions")).toBeNull();
  });

  it.each([
    ["a refusal in the panel", () => Promise.reject("Modrinth did not answer."), "Modrinth did not answer."],
    ["an empty list as such", () => [], "No version of this project is made for Minecraft 1.21.4."],
  ])("shows %s, without Loading versions…", async (_, answer, shown) => {
    fake.answers.project_versions = answer;
    await show();
    row("p1").querySelector<HTMLButtonElement>('[aria-label="Pick a version of Project 1"]')!.click();
    await settle();
    const panel = row("p1").querySelector(".versions")!;
    expect(panel.textContent).toContain(shown);
    expect(panel.textContent).not.toContain("Loading versions…");
  });

  it("words a failure of a known kind in the panel as every other view does", async () => {
    const text = "api.modrinth.com: 404 Not Found";
    fake.answers.project_versions = () => refusal(text, { kind: "http_status", host: "api.modrinth.com", code: 404, status: "404 Not Found" });
    await show();
    row("p1").querySelector<HTMLButtonElement>('[aria-label="Pick a version of Project 1"]')!.click();
    await settle();
    const panel = row("p1").querySelector(".versions")!;
    expect(panel.querySelector(".err")!.textContent).toBe("api.modrinth.com does not have what the launcher asked for (404 Not Found). It may have moved; try again later.");
    expect(panel.querySelector(".detail")!.textContent).toBe(text);
  });

  it("closes the panel on a second press and on a new search", async () => {
    fake.answers.project_versions = () => [{ id: "v1", version_number: "1", version_type: "release", date_published: "2025-01-01" }];
    await show();
    const toggle = () => row("p1").querySelector<HTMLButtonElement>('[aria-label="Pick a version of Project 1"]')!;
    toggle().click();
    await settle();
    expect(row("p1").querySelector(".versions")).not.toBeNull();
    toggle().click();
    await settle();
    expect(row("p1").querySelector(".versions")).toBeNull();
    toggle().click();
    await settle();
    tab("Resource packs").click();
    await settle();
    expect(row("p1").querySelector(".versions")).toBeNull();
  });

  it("asks for an instance first when there is none", async () => {
    store.instances = [];
    await show();
    expect(target.textContent).toContain("Make an instance first, then add mods to it from here. Or install a whole modpack from the Modpacks tab.");
    byText(target, "button", "New instance").click();
    expect(store.newInstanceOpen).toBe(true);
    byText(target, "button", "Browse modpacks").click();
    await settle();
    expect(tab("Modpacks").getAttribute("aria-checked")).toBe("true");
    expect(searches().at(-1)).toMatchObject({ kind: "modpack", minecraft: "1.21.11" });
  });

  it("tells a search that could not reach Modrinth in words, with none of the last search's rows", async () => {
    await show();
    expect(target.querySelectorAll(".result").length).toBeGreaterThan(0);
    const raw = "Modrinth search: Failed to connect to api.modrinth.com port 443 after 0 ms: Couldn't connect to server";
    fake.answers.browse_search = () => refusal(raw, { kind: "unreachable" });
    tab("Modpacks").click();
    await settle();
    expect(target.querySelectorAll(".result")).toHaveLength(0);
    expect(target.querySelector(".nothing")).toBeNull();
    expect([...target.querySelectorAll('[role="alert"] p')].map((p) => p.textContent)).toEqual([
      "Could not reach the server. Check your internet connection, then try again.",
      raw,
    ]);
  });

  it("shows a refused search and no Nothing found line", async () => {
    fake.answers.browse_search = () => Promise.reject("Modrinth could not be reached.");
    await show();
    expect(alert()).toBe("Modrinth could not be reached.");
    expect(target.querySelector(".nothing")).toBeNull();
  });
});
