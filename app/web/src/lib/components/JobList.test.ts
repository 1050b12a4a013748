import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../store.svelte";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../store.svelte")).store;
  await subscribeStore(fake, store);
});

afterEach(closeStage);

describe("job list", () => {
  it("stands the given distance above the window's bottom, and a failed card is dismissed", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList, { bottom: 74 });
    fake.emit("task-done", { id: "task-1", label: "Installing Fabric", ok: false, error: "The download stopped." });
    await settle(60_000);
    const jobs = target.querySelector<HTMLElement>(".jobs")!;
    expect(jobs.style.bottom).toBe("74px");
    const card = jobs.querySelector(".job.bad")!;
    expect(card.textContent).toContain("The download stopped.");
    card.querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click();
    await settle();
    expect(jobs.querySelector(".job")).toBeNull();
  });
});
