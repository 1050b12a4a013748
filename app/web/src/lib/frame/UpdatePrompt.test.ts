import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, refusal, settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../store.svelte";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

compileFirst(() => import("./UpdatePrompt.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../store.svelte")).store;
  store.update = { current: "1.4.0", version: "1.5.0", notes: null, channel: "stable" };
  mountOnStage((await import("./UpdatePrompt.svelte")).default);
  await settle();
});

afterEach(() => closeStage());

describe("the update prompt", () => {
  it("words a refused Update and restart by its kind, the launcher's text under it", async () => {
    const raw = "Could not reach the update server: HTTP status client error (404 Not Found) for url (https://feed.test/stable/latest.json)";
    fake.answers.install_update = () => refusal(raw, { kind: "http_status", host: "feed.test", code: 404, status: "404 Not Found" });
    byText(target, "button", "Update and restart").click();
    await settle();
    const note = target.querySelector('[role="alert"]')!;
    expect([...note.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "feed.test does not have what the launcher asked for (404 Not Found). It may have moved; try again later.",
      raw,
    ]);
    expect((byText(target, "button", "Update and restart") as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows a refusal of no named kind as it is", async () => {
    fake.answers.install_update = () => Promise.reject("Close the game before updating the launcher.");
    byText(target, "button", "Update and restart").click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe("Close the game before updating the launcher.");
  });
});
