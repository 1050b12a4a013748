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
  it("names each card's progress bar by its job", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList, {});
    fake.emit("task-progress", { id: "task-9", label: "Installing Fabric", stage: "Downloading", done: 1, failed: 0, total: 4, bytes: 10 });
    await settle();
    expect(target.querySelector('[role="progressbar"]')!.getAttribute("aria-label")).toBe("Installing Fabric");
  });

  it("stands the given distance above the window's bottom, and a failed card is dismissed", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList, { bottom: 74 });
    fake.emit("task-done", { id: "task-1", label: "Installing Fabric", ok: false, error: "The download stopped." });
    await settle(60_000);
    const jobs = target.querySelector<HTMLElement>(".jobs")!;
    expect(jobs.style.bottom).toBe("74px");
    const card = jobs.querySelector(".job.bad")!;
    expect(card.textContent).toContain("The download stopped.");
    card.querySelector<HTMLButtonElement>('button[aria-label="Dismiss Installing Fabric"]')!.click();
    await settle();
    expect(jobs.querySelector(".job")).toBeNull();
  });

  it("tells a failed download as a sentence first, with the launcher's text as the detail", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList);
    const raw = "download failed: https://resources.download.minecraft.net/f6/f6a1: Failed to connect to resources.download.minecraft.net port 443 after 0 ms: Couldn't connect to server";
    fake.emit("task-done", { id: "task-2", label: "Installing 1.21.11", ok: false, error: raw, failure: { kind: "unreachable", host: "resources.download.minecraft.net" } });
    await settle();
    const lines = [...target.querySelectorAll(".job.bad .text")].map((p) => p.textContent);
    expect(lines).toEqual(["Could not reach resources.download.minecraft.net. Check your internet connection, then try again.", raw]);
  });

  it("words only the failures whose kind the launcher names, however their text reads", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList);
    const raw = "download failed: https://a.example/x: Couldn't connect to server";
    fake.emit("task-done", { id: "task-7", label: "Installing 1.21.11", ok: false, error: raw });
    await settle();
    expect([...target.querySelectorAll(".job.bad .text")].map((p) => p.textContent)).toEqual([raw]);
  });

  it("keeps saying how many files failed once the job has ended, with a proxy's refusal told as a sentence", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList);
    const raw = "download failed: https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar: CONNECT tunnel failed, response 502";
    fake.emit("task-progress", { id: "task-6", label: "Installing Pack", stage: "Downloading files", done: 3, failed: 3, total: 4, bytes: 0 });
    await settle();
    expect(target.querySelector(".job .failures")!.textContent).toBe("3 files failed");
    // The last report before the end carries the failures of the batch's last moments.
    fake.emit("task-progress", { id: "task-6", label: "Installing Pack", stage: "Downloading files", done: 4, failed: 4, total: 4, bytes: 0 });
    fake.emit("task-done", { id: "task-6", label: "Installing Pack", ok: false, error: raw, failure: { kind: "proxy_refused", host: "cdn.modrinth.com", code: 502 } });
    await settle();
    const lines = [...target.querySelectorAll(".job.bad .text")].map((p) => p.textContent);
    expect(lines).toEqual([
      "The proxy between this computer and cdn.modrinth.com refused the connection (502). Check the network's proxy settings, then try again.",
      raw,
      "4 files failed",
    ]);
  });

  it("lets the player open a failed card's detail that three lines cut, and close it again", async () => {
    // jsdom lays nothing out: a detail's box stands at three lines of 16 px
    // unless opened, and its text needs one line per 50 characters.
    const proto = HTMLElement.prototype;
    const height = (el: HTMLElement) => Math.ceil((el.textContent ?? "").length / 50) * 16;
    Object.defineProperty(proto, "scrollHeight", { configurable: true, get: function (this: HTMLElement) { return height(this); } });
    Object.defineProperty(proto, "clientHeight", { configurable: true, get: function (this: HTMLElement) { return this.classList.contains("open") ? height(this) : Math.min(height(this), 48); } });
    try {
      const JobList = (await import("./JobList.svelte")).default;
      mountOnStage(JobList);
      const long = `download failed: https://cdn.modrinth.com/data/AANobbMI/versions/${"x".repeat(120)}/sodium.jar: transfer closed with 12345 bytes remaining to read`;
      const short = "GET https://api.modrinth.com/v2/x: Empty reply from server";
      fake.emit("task-done", { id: "task-4", label: "Installing Sodium", ok: false, error: long, failure: { kind: "broke_off", host: "cdn.modrinth.com" } });
      fake.emit("task-done", { id: "task-5", label: "Installing Lithium", ok: false, error: short, failure: { kind: "broke_off", host: "api.modrinth.com" } });
      await settle();
      const [cutCard, shortCard] = [...target.querySelectorAll<HTMLElement>(".job.bad")];
      expect(shortCard.querySelector("button.more")).toBeNull();
      const detail = cutCard.querySelector<HTMLElement>(".text.detail")!;
      expect(detail.textContent).toBe(long);
      const more = cutCard.querySelector<HTMLButtonElement>("button.more")!;
      expect([more.textContent?.trim(), more.getAttribute("aria-expanded")]).toEqual(["Show all", "false"]);
      expect(more.getAttribute("aria-controls")).toBe(detail.id);
      more.click();
      await settle();
      expect(detail.classList.contains("open")).toBe(true);
      expect([more.textContent?.trim(), more.getAttribute("aria-expanded")]).toEqual(["Show less", "true"]);
      more.click();
      await settle();
      expect(detail.classList.contains("open")).toBe(false);
      expect(more.textContent?.trim()).toBe("Show all");
    } finally {
      delete (proto as any).scrollHeight;
      delete (proto as any).clientHeight;
    }
  });

  it("says when the launcher could not open a browser for the sign-in, and lets the player copy the address", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList);
    const url = "https://login.live.com/consumers/oauth2/v2.0/authorize?client_id=x&state=y";
    fake.emit("task-progress", { id: "task-3", label: "Signing in with Microsoft", stage: `Open this link in your browser to sign in: ${url}`, link: url, done: 0, failed: 0, total: 0, bytes: 0 });
    await settle();
    const card = target.querySelector(".job .sign-in")!;
    expect(card.querySelector(".what")!.textContent).toBe("No browser could be opened from here. Open this link in any browser to sign in:");
    // In the window a click would only reach the opener that failed: the address is text to copy.
    expect(card.querySelector(".link")!.textContent).toBe(url);
    expect(card.querySelector("a")).toBeNull();
    expect([...card.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Copy link"]);

    fake.emit("task-progress", { id: "task-3", label: "Signing in with Microsoft", stage: "Open this link in your browser to sign in: javascript:alert(1)", link: "javascript:alert(1)", done: 0, failed: 0, total: 0, bytes: 0 });
    await settle();
    expect(target.querySelector(".job .sign-in")).toBeNull();
  });

  it("links only the address the launcher gives apart from the stage, never one read out of its words", async () => {
    const JobList = (await import("./JobList.svelte")).default;
    mountOnStage(JobList);
    const stage = "Open this link in your browser to sign in: https://login.live.com/consumers/oauth2/v2.0/authorize?client_id=x";
    fake.emit("task-progress", { id: "task-4", label: "Signing in with Microsoft", stage, done: 0, failed: 0, total: 0, bytes: 0 });
    await settle();
    expect(target.querySelector(".job .sign-in")).toBeNull();
    expect(target.querySelector(".job .stage .what")!.textContent).toBe(stage);
  });
});
