import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { drops, fakeDropsModule } from "../../testing/fakeDrops";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";

vi.mock("../../lib/drops", () => fakeDropsModule());

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const entry = (over: Record<string, unknown>) => ({
  kind: "mod",
  file: "x.jar",
  enabled: true,
  size: 1000,
  sha1: "",
  title: "X",
  version: "1.0",
  icon_url: null,
  project_id: "px",
  frozen: false,
  ...over,
});

const SODIUM = entry({ file: "sodium-0.6.13.jar", title: "Sodium", version: "0.6.13", project_id: "AANobbMI" });
const IRIS = entry({ file: "iris-1.8.jar", title: "Iris", version: "1.8", project_id: "YL57xq9U" });
const PACK = entry({ kind: "resourcepack", file: "soda-pack.zip", title: "Soda pack", project_id: null });

const BACKUPS = [
  { id: "mods-1", at_ms: Date.UTC(2026, 0, 5, 12), reason: "Before updating 2 items", files: 7, bytes: 21_400_000 },
  { id: "mods-2", at_ms: Date.UTC(2026, 1, 9, 12), reason: "Before restoring a backup", files: 6, bytes: 20_000_000 },
];

compileFirst(() => import("./ContentTab.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  fake.answers.list_content = () => [structuredClone(SODIUM), structuredClone(IRIS), structuredClone(PACK)];
  store = (await import("../../lib/store.svelte")).store;
  const { subscribeStore } = await import("../../testing/fakeHost");
  await subscribeStore(fake, store);
});

afterEach(closeStage);

let listed: number[] = [];
async function show(backups: unknown[] = []) {
  const Tab = (await import("./ContentTab.svelte")).default;
  listed = [];
  mountOnStage(Tab, { id: "a", backups, onlisted: (mods: number) => listed.push(mods) });
  await settle();
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, " ").trim() ?? "";
const button = (name: string) => {
  const found = [...target.querySelectorAll<HTMLButtonElement>("button")].find(
    (b) => b.getAttribute("aria-label") === name || text(b) === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
};
const titles = () => [...target.querySelectorAll('[role="table"] .title')].map((t) => t.textContent);
const note = () => text(target.querySelector('.note[role="status"]'));
const alertText = () => text(target.querySelector('[role="alert"]'));

describe("content tab", () => {
  it("keeps the newest listing when an older reply arrives after it", async () => {
    const replies: ((list: unknown) => void)[] = [];
    fake.answers.list_content = () => new Promise((r) => replies.push(r));
    await show();
    store.contentVersion += 1;
    await settle();
    expect(replies).toHaveLength(2);
    replies[1]([structuredClone(IRIS)]);
    await settle();
    replies[0]([structuredClone(SODIUM), structuredClone(IRIS), structuredClone(PACK)]);
    await settle();
    expect(titles()).toEqual(["Iris"]);
  });

  it("identifies unknown files once and lists again only when something was found", async () => {
    let found = 2;
    fake.answers.identify_content = () => found;
    await show();
    expect(fake.called("list_content")).toHaveLength(2);
    expect(fake.called("identify_content")).toHaveLength(1);

    found = 0;
    store.contentVersion += 1;
    await settle();
    expect(fake.called("identify_content")).toHaveLength(2);
    expect(fake.called("list_content")).toHaveLength(3);
  });

  it("filters by kind and text while the counts keep counting everything", async () => {
    await show();
    byText(target, '[role="radio"]', "Mods 2").click();
    const filter = target.querySelector<HTMLInputElement>('input[placeholder="Filter"]')!;
    expect(filter.getAttribute("aria-label")).toBe("Filter installed content");
    filter.value = "SOD";
    filter.dispatchEvent(new Event("input"));
    await settle();
    expect(titles()).toEqual(["Sodium"]);
    expect([...target.querySelectorAll('[role="radio"]')].map(text)).toEqual(["All 3", "Mods 2", "Resource packs 1", "Shaders 0"]);
    filter.value = "nothing";
    filter.dispatchEvent(new Event("input"));
    await settle();
    expect(text(target)).toContain("Nothing matches.");
  });

  it("switches a file off in place with the name the launcher gives back", async () => {
    fake.answers.set_content_enabled = ({ file }) => `${file}.disabled`;
    await show();
    const sw = button("Sodium");
    expect(sw.getAttribute("role")).toBe("switch");
    sw.click();
    await settle();
    expect(fake.called("set_content_enabled")).toEqual([{ id: "a", kind: "mod", file: "sodium-0.6.13.jar", enabled: false }]);
    expect(button("Sodium").getAttribute("aria-checked")).toBe("false");
    expect(text(target)).toContain("sodium-0.6.13.jar.disabled");
  });

  // The header and the library card count switched-on mods: a switch tells
  // both at once, as a removal does.
  it("tells the header the switched-on mods and asks the library again after a switch or a removal", async () => {
    fake.answers.set_content_enabled = ({ file, enabled }) => (enabled ? file.replace(/\.disabled$/, "") : `${file}.disabled`);
    await show();
    expect(listed.at(-1)).toBe(2);
    const before = fake.called("list_instances").length;
    button("Sodium").click();
    await settle();
    expect(listed.at(-1)).toBe(1);
    expect(fake.called("list_instances").length).toBeGreaterThan(before);
    button("Sodium").click();
    await settle();
    expect(listed.at(-1)).toBe(2);
    button("Iris").click();
    await settle();
    button("Remove Iris").click();
    await settle();
    button("Press again to delete Iris").click();
    await settle();
    expect(listed.at(-1)).toBe(1);
  });

  // A switch is named by what it turns, and its state is aria-checked: a
  // name that said the action would flip with every press.
  it("names a mod's switch by the mod alone, on and off", async () => {
    fake.answers.set_content_enabled = ({ file, enabled }) => (enabled ? file.replace(/\.disabled$/, "") : `${file}.disabled`);
    await show();
    const sw = () => target.querySelector<HTMLButtonElement>('.row[data-key^="mod/sodium"] [role="switch"]')!;
    expect([sw().getAttribute("aria-label"), sw().getAttribute("aria-checked")]).toEqual(["Sodium", "true"]);
    sw().click();
    await settle();
    expect([sw().getAttribute("aria-label"), sw().getAttribute("aria-checked")]).toEqual(["Sodium", "false"]);
    sw().click();
    await settle();
    expect([sw().getAttribute("aria-label"), sw().getAttribute("aria-checked")]).toEqual(["Sodium", "true"]);
  });

  it("keeps the focus on a mod's switch through the switch's rename", async () => {
    fake.answers.set_content_enabled = ({ file }) => `${file}.disabled`;
    await show();
    const sw = button("Sodium");
    sw.focus();
    sw.click();
    await settle();
    expect(document.activeElement).toBe(button("Sodium"));
  });

  it("shows a refused switch in the error line and leaves the row", async () => {
    fake.answers.set_content_enabled = () => Promise.reject("Close the game before changing mods.");
    await show();
    button("Sodium").click();
    await settle();
    expect(alertText()).toBe("Close the game before changing mods.");
    expect(button("Sodium").getAttribute("aria-checked")).toBe("true");
  });

  it("removes only on a second press within 3 seconds on the same row", async () => {
    await show();
    button("Remove Sodium").click();
    await settle();
    expect(text(button("Press again to delete Sodium"))).toBe("Delete");
    await settle(3001);
    expect(text(button("Remove Sodium"))).toBe("");
    button("Remove Sodium").click();
    await settle();
    button("Remove Iris").click();
    await settle();
    button("Remove Sodium").click();
    await settle();
    expect(fake.called("remove_content")).toEqual([]);
    button("Press again to delete Sodium").click();
    await settle();
    expect(fake.called("remove_content")).toEqual([{ id: "a", kind: "mod", file: "sodium-0.6.13.jar" }]);
    expect(titles()).toEqual(["Iris", "Soda pack"]);
  });

  // The armed button is the same element: a keyboard's second Enter lands on
  // it, and the question is said, not only shown in a title.
  it("keeps the focus on the armed remove button, names it by the second press and says it", async () => {
    const { spoken } = await import("../../lib/announce.svelte");
    await show();
    const first = button("Remove Sodium");
    first.focus();
    first.click();
    await settle();
    expect(button("Press again to delete Sodium")).toBe(first);
    expect(document.activeElement).toBe(first);
    await settle(100);
    expect(spoken.text).toBe("Press again to delete Sodium");
    first.click();
    await settle();
    expect(fake.called("remove_content")).toEqual([{ id: "a", kind: "mod", file: "sodium-0.6.13.jar" }]);
  });

  it.each([
    ["freezing", "Freeze version", false],
    ["unfreezing", "Unfreeze version", true],
  ])("%s a file forgets the update finds, as the launcher does, and offers the check again", async (_, label, frozen) => {
    fake.answers.list_content = () => [structuredClone({ ...SODIUM, frozen }), structuredClone(IRIS), structuredClone(PACK)];
    fake.answers.check_updates = () => [
      { kind: "mod", file: "sodium-0.6.13.jar", title: "Sodium", current: "0.6.13", latest: "0.6.14" },
      { kind: "mod", file: "iris-1.8.jar", title: "Iris", current: "1.8", latest: "1.9" },
    ];
    await show();
    button("Check for updates").click();
    await settle();
    expect(button("Update all (2)").title).toBe("Your mods folder is backed up first, so you can roll back");
    button("More for Sodium").click();
    await settle();
    byText(document.body, '[role="menuitem"]', label).click();
    await settle();
    expect(fake.called("set_frozen")).toEqual([{ id: "a", file: "sodium-0.6.13.jar", projectId: "AANobbMI", frozen: !frozen }]);
    expect(() => button("Update to 0.6.14")).toThrow();
    expect(() => button("Update all (2)")).toThrow();
    expect(button("Check for updates").disabled).toBe(false);
    expect(text(target).includes("Frozen")).toBe(!frozen);
  });

  it("offers the check again when the launcher answers that there is nothing to update", async () => {
    fake.answers.check_updates = () => [{ kind: "mod", file: "iris-1.8.jar", title: "Iris", current: "1.8", latest: "1.9" }];
    fake.answers.update_all = () => Promise.reject("Nothing to update. Check for updates again.");
    await show();
    button("Check for updates").click();
    await settle();
    button("Update all (1)").click();
    await settle();
    expect(alertText()).toBe("Nothing to update. Check for updates again.");
    expect(button("Check for updates").disabled).toBe(false);
  });

  it("says up to date after a check that finds nothing", async () => {
    fake.answers.check_updates = () => [];
    await show();
    button("Check for updates").click();
    await settle();
    expect(button("Up to date").disabled).toBe(false);
  });

  it("updates all, shows one updated and one failed, and both leave the update list", async () => {
    fake.answers.check_updates = () => [
      { kind: "mod", file: "sodium-0.6.13.jar", title: "Sodium", current: "0.6.13", latest: "0.6.14" },
      { kind: "mod", file: "iris-1.8.jar", title: "Iris", current: "1.8", latest: "1.9" },
    ];
    fake.answers.update_all = () => "job-7";
    await show();
    button("Check for updates").click();
    await settle();
    button("Update all (2)").click();
    await settle();
    expect(fake.called("update_all")).toEqual([{ id: "a", files: ["sodium-0.6.13.jar", "iris-1.8.jar"] }]);
    expect(text(button("Updating…"))).toBe("Updating…");
    fake.emit("task-done", {
      id: "job-7",
      label: "Updating 2 items",
      ok: true,
      result: {
        backup: BACKUPS[0],
        failed: [{ title: "Iris", error: "update has no file" }],
        instance_id: "a",
        updated: [{ from: "sodium-0.6.13.jar", title: "Sodium", to: "sodium-0.6.14.jar" }],
      },
    });
    await settle();
    expect(note()).toContain("Updated 1 item, 1 failed.");
    expect(note()).toContain("Your mods folder was backed up first (7 files,");
    expect(note()).toContain("Iris: update has no file");
    expect(button("Up to date")).toBeTruthy();
    expect(fake.called("list_content").length).toBeGreaterThan(1);
  });

  it("shows a failed update job's error, or a sentence of its own", async () => {
    fake.answers.check_updates = () => [{ kind: "mod", file: "iris-1.8.jar", title: "Iris", current: "1.8", latest: "1.9" }];
    fake.answers.update_all = () => "job-8";
    await show();
    button("Check for updates").click();
    await settle();
    button("Update to 1.9").click();
    await settle();
    fake.emit("task-done", { id: "job-8", label: "Updating 1 item", ok: false });
    await settle();
    expect(alertText()).toBe("The update stopped.");
    expect(button("Up to date")).toBeTruthy();
  });

  it("never says there are no mods when the mods folder could not be listed", async () => {
    fake.answers.list_content = () => Promise.reject("cannot read the mods folder");
    await show();
    expect(alertText()).toBe("cannot read the mods folder");
    expect(target.textContent).not.toContain("No mods yet");
  });

  it("clears a listing's failure when a later listing succeeds", async () => {
    let fail = true;
    const answer = fake.answers.list_content;
    fake.answers.list_content = (a) => (fail ? Promise.reject("cannot read the mods folder") : answer(a));
    await show();
    expect(alertText()).toBe("cannot read the mods folder");
    fail = false;
    store.contentVersion += 1;
    await settle();
    expect(alertText()).toBe("");
    expect(titles()).toEqual(["Sodium", "Iris", "Soda pack"]);
  });

  it("rolls back on a second press within 4 seconds and notes both dates", async () => {
    fake.answers.check_updates = () => [{ kind: "mod", file: "iris-1.8.jar", title: "Iris", current: "1.8", latest: "1.9" }];
    fake.answers.update_all = () => "job-9";
    fake.answers.rollback_mods = () => ({ ...BACKUPS[1], id: "mods-3" });
    await show();
    button("Check for updates").click();
    await settle();
    button("Update all (1)").click();
    await settle();
    fake.emit("task-done", { id: "job-9", label: "", ok: true, result: { backup: BACKUPS[0], failed: [], instance_id: "a", updated: [] } });
    await settle();
    expect(note()).toContain("Nothing was updated.");

    button("Roll back").click();
    await settle();
    expect(text(button("Click again to roll back"))).toBe("Click again to roll back");
    await settle(4001);
    button("Roll back").click();
    await settle();
    expect(fake.called("rollback_mods")).toEqual([]);
    button("Click again to roll back").click();
    await settle();
    expect(fake.called("rollback_mods")).toEqual([{ id: "a", backupId: "mods-1" }]);
    const { formatDate } = await import("../../lib/format");
    expect(note()).toContain(
      `Mods restored to ${formatDate(BACKUPS[0].at_ms)}. What you had a moment ago was saved as a backup too (${formatDate(BACKUPS[1].at_ms)}).`,
    );
  });

  it("tells a restore without its second date when the reply is not a backup record", async () => {
    fake.answers.rollback_mods = () => null;
    await show(BACKUPS);
    button("Mods backups (2)").click();
    await settle();
    const restore = target.querySelectorAll<HTMLButtonElement>(".backup-list button")[1];
    restore.click();
    await settle();
    restore.click();
    await settle();
    const { formatDate } = await import("../../lib/format");
    expect(note()).toMatch(new RegExp(`^Mods restored to ${formatDate(BACKUPS[0].at_ms)}\\. Close`));
    expect(note()).not.toContain("saved as a backup too");
    expect(alertText()).toBe("");
  });

  it("lists backups newest first and restores one after a second press", async () => {
    fake.answers.rollback_mods = () => Promise.reject("Close the game before rolling back mods.");
    await show(BACKUPS);
    const toggle = button("Mods backups (2)");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    toggle.click();
    await settle();
    const lines = [...target.querySelectorAll(".backup-list li")].map(text);
    expect(lines[0]).toContain("Before restoring a backup · 6 files · ");
    expect(lines[1]).toContain("Before updating 2 items · 7 files · ");
    const restore = target.querySelectorAll<HTMLButtonElement>(".backup-list button")[1];
    restore.click();
    await settle();
    expect(text(restore)).toBe("Click again to restore");
    restore.click();
    await settle();
    expect(fake.called("rollback_mods")).toEqual([{ id: "a", backupId: "mods-1" }]);
    expect(alertText()).toBe("Close the game before rolling back mods.");
  });

  it("disables the changes while the game runs", async () => {
    await show();
    fake.emit("game-state", { id: "a", state: "running" });
    await settle();
    expect(text(target)).toContain("The game is running. Close it to change mods.");
    for (const name of ["Sodium", "Remove Sodium", "Add files"]) expect(button(name).disabled).toBe(true);
  });

  it("lists a dropped folder that is not content with its message and a red cross", async () => {
    fake.answers.add_files = () => [
      { file: "stuff", ok: false, kind: "", message: "This folder is not a world, resource pack or shader pack." },
    ];
    await show();
    drops.onHover!(true);
    await settle();
    expect(text(target)).toContain("Drop to add to this instance.");
    drops.onHover!(false);
    drops.onDrop!(["/home/u/stuff"]);
    await settle();
    expect(fake.called("add_files")).toEqual([{ id: "a", paths: ["/home/u/stuff"] }]);
    const results = text(target.querySelector(".add-results"));
    expect(results).toContain("0 of 1 added");
    expect(results).toContain("This folder is not a world, resource pack or shader pack.");
    expect(target.querySelector(".add-results .mark:not(.ok)")).not.toBeNull();
  });
});
