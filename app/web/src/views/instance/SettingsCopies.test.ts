import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import type { ComparisonRow, SettingsComparison } from "../../lib/host/records";
import { instanceView } from "../../testing/instanceView";
import { instanceSummary } from "../../testing/instanceSummary";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let line: { error: string | null };

const DETAIL = instanceView();

const SOURCE = { label: "Beta", launcher: "Instance", path: "/data/instances/b/options.txt" };
const row = (key: string, ours: string | null, theirs: string | null, status: string): ComparisonRow => ({
  key,
  label: key,
  ours,
  theirs,
  status,
});

compileFirst(() => Promise.all([import("./SettingsMatch.svelte"), import("./SettingsTransfer.svelte")]));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  store.instances = [instanceSummary({ id: "a", name: "Alpha" })];
  line = { error: null };
  fake.answers.settings_sources = () => [SOURCE];
});

afterEach(closeStage);

async function showMatch() {
  const Match = (await import("./SettingsMatch.svelte")).default;
  mountOnStage(Match, { detail: DETAIL, line });
  await settle();
}

async function compareWith(comparison: () => SettingsComparison) {
  fake.answers.compare_settings = comparison;
  await showMatch();
  const select = target.querySelector<HTMLSelectElement>('select[aria-label="Compare with"]')!;
  select.value = SOURCE.path;
  select.dispatchEvent(new Event("change"));
  await settle();
  byText(target, "button", "Compare").click();
  await settle();
}

const cells = () =>
  [...target.querySelectorAll("tbody tr")].map((tr) => [...tr.querySelectorAll("td")].slice(1).map((td) => td.textContent));
const boxes = () => [...target.querySelectorAll<HTMLInputElement>('tbody input[type="checkbox"]')];

describe("match panel", () => {
  it("offers nothing to copy when every row is the same", async () => {
    await compareWith(() => ({ rows: [row("fov", "70", "70", "same"), row("gamma", "0.5", "0.5", "same")], notes: [] }));
    expect(boxes()).toHaveLength(0);
    const copy = byText(target, "button", "Copy 0 selected to this instance") as HTMLButtonElement;
    expect(copy.disabled).toBe(true);
  });

  it("shows a dash and no checkbox for a setting the other file lacks, and picks the rest at first", async () => {
    await compareWith(() => ({
      rows: [row("fov", "70", "90", "different"), row("gamma", null, "1.0", "missing-ours"), row("maxFps", "120", null, "missing-theirs")],
      notes: ["Sodium's own settings are not compared."],
    }));
    expect(cells()).toEqual([
      ["fov", "70", "90", "Different"],
      ["gamma", "–", "1.0", "Not set here"],
      ["maxFps", "120", "–", "Not in theirs"],
    ]);
    expect(boxes().map((b) => b.getAttribute("aria-label"))).toEqual(["Copy fov", "Copy gamma"]);
    expect(boxes().every((b) => b.checked)).toBe(true);
    expect(target.querySelector(".notes")!.textContent).toContain("Sodium's own settings are not compared.");
  });

  it("compares again after a copy and keeps the copy's result under the new table", async () => {
    let copied = false;
    await compareWith(() => ({
      rows: [row("fov", "70", "90", copied ? "same" : "different"), row("gamma", "0.5", "1.0", copied ? "same" : "different")],
      notes: [],
    }));
    fake.answers.copy_settings = () => {
      copied = true;
      return { preset: "", applied: [["FOV", "90"], ["Brightness", "1.0"]], skipped: [["Sodium", "not found"]] };
    };
    byText(target, "button", "Copy 2 selected to this instance").click();
    await settle();
    expect(fake.called("copy_settings")).toEqual([{ id: "a", path: SOURCE.path, keys: ["fov", "gamma"] }]);
    expect(fake.called("compare_settings")).toHaveLength(2);
    expect(cells().map((c) => c[3])).toEqual(["Same", "Same"]);
    expect(target.querySelector('[role="status"]')!.textContent).toBe("Copied 2 settings; 1 not found in the other file.");

    byText(target, "button", "Compare").click();
    await settle();
    expect(target.querySelector('[role="status"]')).toBeNull();
  });

  it("copies from the source the table shows, even after the choice has moved on", async () => {
    const OTHER = { label: "Gamma", launcher: "Instance", path: "/data/instances/c/options.txt" };
    fake.answers.settings_sources = () => [SOURCE, OTHER];
    await compareWith(() => ({ rows: [row("fov", "70", "90", "different")], notes: [] }));
    fake.answers.copy_settings = () => ({ applied: [["FOV", "90"]], skipped: [] });
    const select = target.querySelector<HTMLSelectElement>('select[aria-label="Compare with"]')!;
    select.value = OTHER.path;
    select.dispatchEvent(new Event("change"));
    await settle();
    byText(target, "button", "Copy 1 selected to this instance").click();
    await settle();
    expect(fake.called("copy_settings")).toEqual([{ id: "a", path: SOURCE.path, keys: ["fov"] }]);
    expect(fake.called("compare_settings").map((c) => (c as { path: string }).path)).toEqual([SOURCE.path, SOURCE.path]);
  });

  it("shows a refusal in the tab's error line", async () => {
    await compareWith(() => {
      throw "Close the game before changing settings.";
    });
    expect(line.error).toBe("Close the game before changing settings.");
  });
});

describe("transfer block", () => {
  async function showTransfer() {
    const Transfer = (await import("./SettingsTransfer.svelte")).default;
    mountOnStage(Transfer, { detail: DETAIL });
    await settle();
  }

  it("with no other instance reads No other instances until a folder is picked, then copies from it", async () => {
    fake.answers.transfer_settings = () => ({ copied: ["Key binds"], missing: ["Server list"], backup: "/b" });
    await showTransfer();
    const select = target.querySelector<HTMLSelectElement>('select[aria-label="Copy from"]')!;
    expect([...select.options].map((o) => [o.textContent, o.disabled])).toEqual([["No other instances", true]]);
    const copy = byText(target, "button", "Copy") as HTMLButtonElement;
    expect(copy.disabled).toBe(true);

    fake.dialogAnswer = "/home/me/.minecraft";
    byText(target, "button", "Other folder…").click();
    await vi.waitFor(async () => {
      await settle();
      expect([...select.options].map((o) => o.textContent)).toEqual(["/home/me/.minecraft"]);
    });
    expect(copy.disabled).toBe(false);
    const servers = [...target.querySelectorAll<HTMLLabelElement>('[aria-label="What to copy"] label')].find((l) =>
      l.textContent?.includes("Server list"),
    )!;
    servers.querySelector("input")!.click();
    await settle();
    copy.click();
    await settle();
    expect(fake.called("transfer_settings")).toEqual([
      { id: "a", fromId: null, fromPath: "/home/me/.minecraft", parts: ["keys", "config", "tarnwick", "servers"] },
    ]);
    expect(target.querySelector('[role="status"]')!.textContent!.trim()).toBe(
      "Copied: Key binds. Not in the other folder: Server list.",
    );
  });

  it("reads Nothing was copied. for an empty copy and shows a refusal as an alert", async () => {
    store.instances = [instanceSummary({ id: "a", name: "Alpha" }), instanceSummary({ id: "b", name: "Beta", minecraft: "1.21.4" })];
    fake.answers.transfer_settings = () => ({ copied: [], missing: [], backup: null });
    await showTransfer();
    byText(target, "button", "Copy").click();
    await settle();
    expect(target.querySelector('[role="status"]')!.textContent!.trim()).toBe("Nothing was copied.");
    fake.answers.transfer_settings = () => Promise.reject("Close the game before copying settings.");
    byText(target, "button", "Copy").click();
    await settle();
    expect(target.querySelector('[role="status"]')).toBeNull();
    expect(target.querySelector('[role="alert"]')!.textContent).toBe("Close the game before copying settings.");
  });
});
