import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, mountOnStage, openStage, withModalDialogs } from "../../testing/stage";
import type { UiStore } from "../store.svelte";
import { TERMS_VERSION } from "./version";

let fake: FakeHost;
let store: UiStore;
let svelte: typeof import("svelte");
let target: HTMLElement;

beforeEach(async () => {
  withModalDialogs();
  ({ fake, svelte, target } = await openStage());
  store = (await import("../store.svelte")).store;
});

afterEach(closeStage);

async function mountDialog() {
  const Dialog = (await import("./TermsDialog.svelte")).default;
  mountOnStage(Dialog);
  await settle();
  return target.querySelector("dialog") as HTMLDialogElement;
}

function loadSettings(accepted: string) {
  store.settings = { ...store.settings, accepted_terms: accepted };
  store.settingsLoaded = true;
}

describe("TermsDialog", () => {
  it("shows each document in the tab panel its tab controls, labelled by the tab shown", async () => {
    loadSettings("");
    const dialog = await mountDialog();
    const panel = dialog.querySelector<HTMLElement>('[role="tabpanel"]')!;
    const tabs = [...dialog.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
    expect(tabs.map((t) => t.getAttribute("aria-controls"))).toEqual(tabs.map(() => panel.id));
    const label = () => document.getElementById(panel.getAttribute("aria-labelledby")!)?.textContent?.trim();
    expect(label()).toBe(tabs[0].textContent?.trim());
    expect(panel.tabIndex).toBe(0);
    tabs[1].click();
    await settle();
    expect(label()).toBe(tabs[1].textContent?.trim());
  });

  it("blocks until accepted, then stores the current versions and closes", async () => {
    loadSettings("");
    const dialog = await mountDialog();
    expect(dialog.open).toBe(true);
    expect(dialog.querySelector("h2")?.textContent).toBe("Before you start");

    // Escape arrives as the dialog's cancel event, which it refuses.
    const cancel = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);

    let answer!: () => void;
    fake.answers.accept_terms = () => new Promise<null>((r) => (answer = () => r(null)));
    byText(dialog, "button", "Accept and continue").click();
    await settle();
    const busy = byText(dialog, "button", "Saving…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(dialog.open).toBe(true);
    expect(fake.called("accept_terms")).toEqual([{ version: TERMS_VERSION }]);

    answer();
    await settle();
    expect(store.settings.accepted_terms).toBe(TERMS_VERSION);
    expect(dialog.open).toBe(false);
  });

  it("reopens when the browser closes it anyway while the terms are needed", async () => {
    loadSettings("");
    const dialog = await mountDialog();
    // Chromium closes a modal dialog on a second Escape despite the refused cancel.
    dialog.close();
    dialog.dispatchEvent(new Event("close"));
    expect(dialog.open).toBe(true);

    store.settings = { ...store.settings, accepted_terms: TERMS_VERSION };
    await settle();
    expect(dialog.open).toBe(false);
    dialog.dispatchEvent(new Event("close"));
    expect(dialog.open).toBe(false);
  });

  it("keeps the dialog open with the refusal's text", async () => {
    loadSettings("2025-01-01/2025-01-01");
    const dialog = await mountDialog();
    expect(dialog.querySelector("h2")?.textContent).toBe("The agreement changed");
    fake.answers.accept_terms = () => Promise.reject("The settings could not be saved.");
    byText(dialog, "button", "Accept and continue").click();
    await settle();
    expect(dialog.querySelector('[role="alert"]')?.textContent).toBe("The settings could not be saved.");
    expect(dialog.open).toBe(true);
    expect(store.settings.accepted_terms).toBe("2025-01-01/2025-01-01");
    expect((byText(dialog, "button", "Accept and continue") as HTMLButtonElement).disabled).toBe(false);
  });

  it("builds a document only while the dialog is shown, the chosen one with its markup", async () => {
    const dialog = await mountDialog();
    expect(dialog.open).toBe(false);
    expect(dialog.querySelector(".legal")).toBeNull();

    loadSettings("");
    await settle();
    expect(dialog.open).toBe(true);
    const doc = () => dialog.querySelector(".doc > .legal") as HTMLElement;
    expect(doc().querySelector(".version")?.textContent).toBe("Version of 2026-10-25");
    expect(doc().querySelector("h3")?.textContent).toBe("What Tarnwick is");

    byText(dialog, "button", "Privacy").click();
    await settle();
    expect(doc().querySelector("h3")?.textContent).toBe("On your computer");
    const lead = doc().querySelector("p:not(.version)");
    expect(lead?.textContent).toBe("Tarnwick has no ads, no analytics and no tracking, and your data is never sold.");
    expect(lead?.querySelector("strong")?.textContent).toBe("no ads, no analytics and no tracking");

    store.settings = { ...store.settings, accepted_terms: TERMS_VERSION };
    await settle();
    expect(dialog.open).toBe(false);
    expect(dialog.querySelector(".legal")).toBeNull();
  });

  it("never opens before the settings have loaded, nor once they hold the current versions", async () => {
    const dialog = await mountDialog();
    expect(dialog.open).toBe(false);
    loadSettings(TERMS_VERSION);
    await settle();
    expect(dialog.open).toBe(false);
  });
});
