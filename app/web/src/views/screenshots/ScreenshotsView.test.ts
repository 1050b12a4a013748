import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, withModalDialogs } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import { instanceSummary } from "../../testing/instanceSummary";

const copied: string[] = [];
let copyFailure: string | null = null;
vi.mock("./copy", () => ({
  copyImage: async (url: string) => {
    if (copyFailure) throw new Error(copyFailure);
    copied.push(url);
  },
}));

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const shot = (instance: string, file: string, at: number) => ({
  instance_id: instance,
  instance_name: instance === "a" ? "Alpha" : "Beta",
  file,
  path: `/data/instances/${instance}/screenshots/${file}`,
  modified_ms: at,
  size: 1_500_000,
});
const SHOTS = [shot("a", "3.png", 3000), shot("b", "2.jpg", 2000), shot("a", "1.png", 1000)];

compileFirst(() => import("./ScreenshotsView.svelte"));

beforeEach(async () => {
  withModalDialogs();
  ({ fake, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  copied.length = 0;
  copyFailure = null;
  fake.answers.list_screenshots = () => structuredClone(SHOTS);
});

afterEach(() => closeStage());

async function show() {
  const View = (await import("./ScreenshotsView.svelte")).default;
  mountOnStage(View);
  await settle();
}

const viewer = () => document.querySelector<HTMLElement>("dialog[open]");
const key = async (k: string) => {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: k }));
  await settle();
};
const status = () => target.querySelector('[role="status"]')?.textContent ?? null;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;

describe("the grid", () => {
  it("offers the instance choice only for shots of more than one instance", async () => {
    fake.answers.list_screenshots = () => [SHOTS[0], SHOTS[2]];
    await show();
    expect(target.querySelector("select")).toBeNull();
    expect(target.querySelectorAll('button[aria-label^="Open "]')).toHaveLength(2);
  });

  it("lists again when the instance list changes", async () => {
    await show();
    store.instances = [instanceSummary({ id: "a", name: "Alpha" })];
    await settle();
    expect(fake.called("list_screenshots")).toHaveLength(2);
  });

  it("shows the failure, and no empty state, when the list cannot be read", async () => {
    fake.answers.list_screenshots = () => Promise.reject("The data folder cannot be read.");
    await show();
    expect(alert()).toBe("The data folder cannot be read.");
    expect(target.textContent).not.toContain("No screenshots yet.");
  });

  it("copies through the asset address and says so for 1.8 s, or says why not", async () => {
    await show();
    target.querySelector<HTMLButtonElement>('button[aria-label^="Copy "]')!.click();
    await settle();
    expect(copied).toEqual([`asset://localhost/${encodeURIComponent(SHOTS[0].path)}`]);
    expect(status()).toBe("Copied to the clipboard");
    await settle(1800);
    expect(status()).toBeNull();

    copyFailure = "the image could not be decoded";
    target.querySelector<HTMLButtonElement>('button[aria-label^="Copy "]')!.click();
    await settle();
    expect(alert()).toBe("Could not copy: the image could not be decoded");
  });

  it("shows the file in its instance's screenshots folder", async () => {
    await show();
    target.querySelectorAll<HTMLButtonElement>('button[aria-label$=" in the file manager"]')[1].click();
    await settle();
    expect(fake.called("reveal_file")).toEqual([{ id: "b", folder: "screenshots", name: "2.jpg" }]);
  });

  it("deletes on a second press within 3 seconds, and arms again after that", async () => {
    await show();
    const bin = () => target.querySelectorAll<HTMLButtonElement>('button[aria-label^="Delete "]')[0];
    bin().click();
    await settle();
    expect(fake.called("recycle_file")).toEqual([]);
    await settle(3001);
    bin().click();
    await settle();
    expect(fake.called("recycle_file")).toEqual([]);
    byText(target, "button", "Delete").click();
    await settle();
    expect(fake.called("recycle_file")).toEqual([{ id: "a", folder: "screenshots", name: "3.png" }]);
    expect(target.querySelectorAll('button[aria-label^="Open "]')).toHaveLength(2);
    expect(status()).toBe("Moved to the Trash");
  });

  it("keeps the entry when the delete fails", async () => {
    fake.answers.recycle_file = () => Promise.reject("That file is gone.");
    await show();
    target.querySelectorAll<HTMLButtonElement>('button[aria-label^="Delete "]')[0].click();
    await settle();
    byText(target, "button", "Delete").click();
    await settle();
    expect(alert()).toBe("That file is gone.");
    expect(target.querySelectorAll('button[aria-label^="Open "]')).toHaveLength(3);
  });
});

describe("the viewer", () => {
  it("walks all shots newest first, or one instance's shots, with the arrow keys", async () => {
    await show();
    target.querySelector<HTMLButtonElement>('button[aria-label="Open 3.png"]')!.click();
    await settle();
    expect(viewer()?.getAttribute("aria-label")).toBe("3.png");
    expect(viewer()!.textContent).not.toContain("Previous");
    await key("ArrowRight");
    expect(viewer()?.getAttribute("aria-label")).toBe("2.jpg");
    await key("ArrowRight");
    await key("ArrowRight");
    expect(viewer()?.getAttribute("aria-label")).toBe("1.png");
    expect(viewer()!.textContent).not.toContain("Next");
    await key("Escape");
    expect(viewer()).toBeNull();

    const select = target.querySelector("select")!;
    select.value = "a";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    target.querySelector<HTMLButtonElement>('button[aria-label="Open 3.png"]')!.click();
    await settle();
    await key("ArrowRight");
    expect(viewer()?.getAttribute("aria-label")).toBe("1.png");
    await key("ArrowLeft");
    await key("ArrowLeft");
    expect(viewer()?.getAttribute("aria-label")).toBe("3.png");
  });

  it("moves to the previous image when the last one is deleted, and closes on the only one", async () => {
    await show();
    target.querySelector<HTMLButtonElement>('button[aria-label="Open 1.png"]')!.click();
    await settle();
    byText(viewer()!, "button", "Delete").click();
    await settle();
    byText(viewer()!, "button", "Click again to delete").click();
    await settle();
    expect(viewer()?.getAttribute("aria-label")).toBe("2.jpg");

    fake.answers.list_screenshots = () => [SHOTS[0]];
    store.instances = [];
    await settle();
    target.querySelector<HTMLButtonElement>('button[aria-label="Open 3.png"]')!.click();
    await settle();
    byText(viewer()!, "button", "Delete").click();
    await settle();
    byText(viewer()!, "button", "Click again to delete").click();
    await settle();
    expect(viewer()).toBeNull();
    expect(target.textContent).toContain("No screenshots yet.");
  });
});
