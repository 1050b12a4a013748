import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, refusal, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { Settings, UiStore } from "../../lib/store.svelte";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let svelte: typeof import("svelte");

const STORED: Settings = {
  offline_name: "Steve",
  default_memory_mb: 6144,
  theme: "dark",
  check_updates: false,
  update_repo: "https://feed.test",
  update_channel: "beta",
  minimize_on_play: false,
  accepted_terms: "2026-10-25/2026-10-25",
  discord_status: true,
  discord_show_server: false,
  instant_play: true,
  music_folders: ["/music"],
};

const ALEX = { uuid: "a".repeat(32), name: "Alex", skin_url: null, active: true };
const STEVE = { uuid: "b".repeat(32), name: "Steve", skin_url: null, active: false };

compileFirst(() => import("./SettingsView.svelte"));

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
});

afterEach(() => {
  closeStage();
  delete document.documentElement.dataset.theme;
});

function loaded(settings: Partial<Settings> = {}) {
  store.settings = { ...STORED, ...settings };
  store.settingsLoaded = true;
  store.info = { version: "1.4.0", data_dir: "/data", client_versions: [] };
}

async function show() {
  const SettingsView = (await import("./SettingsView.svelte")).default;
  mountOnStage(SettingsView);
  await settle();
}

const sent = () => fake.called("set_settings").map((a) => a.settings);
const switchNamed = (label: string) => target.querySelector<HTMLButtonElement>(`button[role="switch"][aria-label="${label}"]`)!;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const slider = () => target.querySelector<HTMLInputElement>('input[aria-label="Default memory in gigabytes"]')!;

function release(input: HTMLInputElement, value: number) {
  input.value = String(value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("settings before they have loaded", () => {
  it("sends nothing, so the page's defaults never overwrite the user's settings", async () => {
    await show();
    const minimize = switchNamed("Minimize the launcher while playing");
    expect(minimize.disabled).toBe(true);
    minimize.click();
    byText(target, "button", "Light").click();
    // A change event reaches the handler even on a disabled slider when sent by script.
    release(slider(), 8);
    await settle();
    expect(fake.called("set_settings")).toEqual([]);
    expect(store.settings.theme).toBe("system");

    loaded();
    await settle();
    expect(minimize.disabled).toBe(false);
    minimize.click();
    await settle();
    expect(sent()).toEqual([{ ...STORED, minimize_on_play: true }]);
  });
});

describe("switches and choices", () => {
  it("offers the themes in order, the first named after the system", async () => {
    loaded();
    await show();
    const cards = [...target.querySelectorAll('[role="radiogroup"][aria-label="Theme"] [role="radio"]')];
    expect(cards.map((c) => c.textContent?.trim())).toEqual(["Same as system", "Dark", "OLED", "Light"]);
  });

  it("moves through the theme tiles with the arrow keys, Home and End, Tab stopping at the chosen one", async () => {
    loaded({ theme: "oled" });
    fake.answers.set_settings = () => undefined;
    await show();
    const tiles = () => [...target.querySelectorAll<HTMLButtonElement>('[role="radiogroup"][aria-label="Theme"] [role="radio"]')];
    expect(tiles().map((t) => t.tabIndex)).toEqual([-1, -1, 0, -1]);
    const key = async (k: string) => {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
      await settle();
    };
    tiles()[2].focus();
    for (const [k, theme, at] of [
      ["ArrowRight", "light", 3],
      ["ArrowRight", "system", 0],
      ["ArrowUp", "light", 3],
      ["Home", "system", 0],
      ["End", "light", 3],
      ["ArrowLeft", "oled", 2],
    ] as const) {
      await key(k);
      expect([store.settings.theme, tiles().indexOf(document.activeElement as HTMLButtonElement)]).toEqual([theme, at]);
      expect(tiles().map((t) => t.tabIndex === 0)).toEqual([0, 1, 2, 3].map((i) => i === at));
    }
    expect(document.documentElement.dataset.theme).toBe("oled");
  });

  it("a theme is applied at once and sent with every other key unchanged", async () => {
    loaded();
    let answer!: () => void;
    fake.answers.set_settings = () => new Promise<void>((resolve) => (answer = resolve));
    await show();
    byText(target, "button", "OLED").click();
    svelte.flushSync();
    // Before the launcher has answered.
    expect(document.documentElement.dataset.theme).toBe("oled");
    expect(byText(target, "button", "OLED").getAttribute("aria-checked")).toBe("true");
    // The tiles switch with the page: no control eases from the old colours.
    expect(document.documentElement.classList.contains("theme-switch")).toBe(true);
    await settle(100);
    expect(document.documentElement.classList.contains("theme-switch")).toBe(false);
    expect(sent()).toEqual([{ ...STORED, theme: "oled" }]);
    answer();
    await settle();
    byText(target, "button", "Light").click();
    await settle();
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(sent()[1]).toEqual({ ...STORED, theme: "light" });
  });

  it.each([
    ["Load the game in the background so Play opens it at once", "instant_play", false],
    ["Show what you play as your Discord status", "discord_status", false],
    ["Show the server address in your Discord status", "discord_show_server", true],
    ["Check for updates when the launcher opens", "check_updates", true],
  ] as const)("the switch %j inverts %s", async (label, key, value) => {
    loaded();
    await show();
    switchNamed(label).click();
    await settle();
    expect(sent()).toEqual([{ ...STORED, [key]: value }]);
    expect(switchNamed(label).getAttribute("aria-checked")).toBe(String(value));
  });

  it("with Discord status off the server name switch is disabled and keeps its value", async () => {
    loaded({ discord_status: false, discord_show_server: true });
    await show();
    const server = switchNamed("Show the server address in your Discord status");
    expect(server.disabled).toBe(true);
    expect(server.getAttribute("aria-checked")).toBe("true");
  });

  it("shows a refusal unchanged, keeps the change in the store, and clears the line on the next action", async () => {
    loaded();
    fake.answers.set_settings = () => Promise.reject("write /data/.settings.json.1.part: No space left on device");
    await show();
    switchNamed("Minimize the launcher while playing").click();
    await settle();
    expect(alert()).toBe("write /data/.settings.json.1.part: No space left on device");
    expect(store.settings.minimize_on_play).toBe(true);

    fake.answers.set_settings = () => null;
    byText(target, "button", "Stable").click();
    svelte.flushSync();
    expect(alert()).toBeNull();
    await settle();
    expect(sent()[1]).toEqual({ ...STORED, minimize_on_play: true, update_channel: "stable" });
  });
});

describe("memory", () => {
  it("follows the stored value rounded, stores whole gigabytes, re-reads and says Saved for 1.5 s", async () => {
    loaded({ default_memory_mb: 3584 });
    await show();
    expect(slider().value).toBe("4");
    expect(slider().min).toBe("2");
    expect(slider().max).toBe("16");
    fake.answers.get_settings = () => ({ ...STORED, default_memory_mb: 4096 });
    release(slider(), 4);
    await settle();
    expect(sent()).toEqual([{ ...STORED, default_memory_mb: 4096 }]);
    expect(fake.called("get_settings")).toHaveLength(1);
    expect(target.querySelector('[role="status"]')?.textContent).toBe("Saved");
    await settle(1499);
    expect(target.querySelector('[role="status"]')).not.toBeNull();
    await settle(1);
    expect(target.querySelector('[role="status"]')).toBeNull();
  });
});

describe("update server", () => {
  it("a refused http:// address shows the launcher's sentence and the field falls back to the kept value", async () => {
    loaded();
    fake.answers.set_settings = ({ settings }) =>
      settings.update_repo.startsWith("https://") ? null : Promise.reject("The update server must be an https:// address.");
    fake.answers.get_settings = () => ({ ...STORED });
    await show();
    const field = target.querySelector<HTMLInputElement>("#update-server")!;
    expect(field.value).toBe("https://feed.test");
    field.value = "  http://feed.test  ";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    field.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(sent()).toEqual([{ ...STORED, update_repo: "http://feed.test" }]);
    expect(alert()).toBe("The update server must be an https:// address.");
    expect(field.value).toBe("https://feed.test");
  });
});

describe("accounts", () => {
  it("signs in through the job, waits for it and lists the new account", async () => {
    loaded();
    await show();
    const button = byText(target, "button", "Sign in with Microsoft") as HTMLButtonElement;
    fake.answers.add_account = () => "task-7";
    button.click();
    await settle();
    expect(fake.called("add_account")).toEqual([{}]);
    expect(button.disabled).toBe(true);
    expect(button.textContent?.trim()).toBe("Finish signing in in your browser");

    fake.emit("task-progress", { id: "task-7", label: "Signing in with Microsoft", stage: "", done: 0, total: 0, bytes: 0 });
    await settle();
    expect(button.disabled).toBe(true);

    fake.answers.list_accounts = () => [ALEX];
    fake.emit("task-done", { id: "task-7", label: "Signing in with Microsoft", ok: true, result: null });
    await settle();
    expect(target.textContent).toContain("Alex");
    expect(byText(target, ".badge", "Playing as")).toBeTruthy();
    expect(button.disabled).toBe(false);
    expect(button.textContent?.trim()).toBe("Add another Microsoft account");
  });

  it("a refused sign-in shows its sentence and frees the button", async () => {
    loaded();
    fake.answers.add_account = () => Promise.reject("the HTTP client is not ready");
    await show();
    byText(target, "button", "Sign in with Microsoft").click();
    await settle();
    expect(alert()).toBe("the HTTP client is not ready");
    expect((byText(target, "button", "Sign in with Microsoft") as HTMLButtonElement).disabled).toBe(false);
  });

  it("Use makes an account active and reloads the list", async () => {
    loaded();
    store.accounts = [ALEX, STEVE];
    await show();
    fake.answers.list_accounts = () => [{ ...ALEX, active: false }, { ...STEVE, active: true }];
    byText(target, "button", "Use").click();
    await settle();
    expect(fake.called("set_active_account")).toEqual([{ uuid: STEVE.uuid }]);
    expect(fake.called("list_accounts")).toHaveLength(1);
    expect(target.querySelectorAll(".badge")[0].closest("li")?.textContent).toContain("Steve");
  });

  it("reads Switching… and Signing out… on disabled buttons while a change is under way", async () => {
    loaded();
    store.accounts = [ALEX, STEVE];
    let answer!: (v: unknown) => void;
    fake.answers.set_active_account = () => new Promise((resolve) => (answer = resolve));
    fake.answers.list_accounts = () => [ALEX, STEVE];
    await show();
    byText(target, "button", "Use").click();
    await settle();
    expect((byText(target, "button", "Switching…") as HTMLButtonElement).disabled).toBe(true);
    answer(null);
    await settle();
    expect((byText(target, "button", "Use") as HTMLButtonElement).disabled).toBe(false);

    fake.answers.remove_account = () => new Promise((resolve) => (answer = resolve));
    const icon = () => target.querySelector<HTMLButtonElement>('button[aria-label="Sign out Steve"]');
    icon()!.click();
    await settle();
    byText(target, "button", "Sign out?").click();
    await settle();
    expect((byText(target, "button", "Signing out…") as HTMLButtonElement).disabled).toBe(true);
    expect((byText(target, "button", "Use") as HTMLButtonElement).disabled).toBe(true);
    answer(null);
    await settle();
    expect(target.querySelector(".accounts")?.textContent).not.toContain("…");
  });

  it("signs out only on a second press within 3 s", async () => {
    loaded();
    store.accounts = [ALEX, STEVE];
    await show();
    const icon = () => target.querySelector<HTMLButtonElement>('button[aria-label="Sign out Steve"]');
    icon()!.click();
    await settle();
    expect(icon()).toBeNull();
    byText(target, "button", "Sign out?");
    await settle(3000);
    expect(icon()).not.toBeNull();
    expect(fake.called("remove_account")).toEqual([]);

    icon()!.click();
    await settle();
    fake.answers.list_accounts = () => [ALEX];
    byText(target, "button", "Sign out?").click();
    await settle();
    expect(fake.called("remove_account")).toEqual([{ uuid: STEVE.uuid }]);
    expect(target.textContent).not.toContain("Steve");
  });
});

describe("java runtimes", () => {
  it("Get Java reads Getting Java {n}… and stays disabled while its job runs and the list reloads when it ends", async () => {
    fake.answers.java_runtimes = () => [{ version: "21.0.5", major: 21, path: "/data/runtimes/java-21/bin/java" }];
    await show();
    expect((byText(target, "button", "Java 21 installed") as HTMLButtonElement).disabled).toBe(true);
    const span = target.querySelector<HTMLElement>(".path[title]")!;
    expect(span.title).toBe("/data/runtimes/java-21/bin/java");

    fake.answers.install_java = () => "task-3";
    byText(target, "button", "Get Java 25").click();
    await settle();
    expect(fake.called("install_java")).toEqual([{ major: 25 }]);
    const busy = byText(target, "button", "Getting Java 25…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fake.emit("task-progress", { id: "task-3", label: "Getting Java 25", stage: "", done: 0, total: 0, bytes: 0 });
    await settle();
    expect((byText(target, "button", "Getting Java 25…") as HTMLButtonElement).disabled).toBe(true);

    fake.answers.java_runtimes = () => [
      { version: "21.0.5", major: 21, path: "/data/runtimes/java-21/bin/java" },
      { version: "25.0.1", major: 25, path: "/data/runtimes/java-25/bin/java" },
    ];
    fake.emit("task-done", { id: "task-3", label: "Getting Java 25", ok: true, result: { version: "25.0.1" } });
    await settle();
    expect((byText(target, "button", "Java 25 installed") as HTMLButtonElement).disabled).toBe(true);
    expect(target.textContent).toContain("Java 25.0.1");
  });

  it("a failed download gives the button back", async () => {
    fake.answers.install_java = () => "task-4";
    await show();
    byText(target, "button", "Get Java 21").click();
    await settle();
    fake.emit("task-done", { id: "task-4", label: "Getting Java 21", ok: false, error: "GET https://x: timed out" });
    await settle();
    expect((byText(target, "button", "Get Java 21") as HTMLButtonElement).disabled).toBe(false);
    // The job list reports the failure; the settings view does not.
    expect(alert()).toBeNull();
  });

  it("a download started elsewhere also keeps its button disabled", async () => {
    await show();
    fake.emit("task-progress", { id: "task-9", label: "Getting Java 21", stage: "", done: 0, total: 0, bytes: 0 });
    await settle();
    expect((byText(target, "button", "Getting Java 21…") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("updates", () => {
  it("lists earlier releases with the running one marked, even with a leading v", async () => {
    loaded();
    fake.answers.list_releases = () => [
      { tag: "v1.4.0", name: "Tarnwick Client 1.4.0", published: "2026-11-02T10:00:00Z" },
      { tag: "1.3.2", name: "Tarnwick Client 1.3.2", published: "2026-10-01T08:00:00Z" },
    ];
    let answer!: (v: unknown) => void;
    fake.answers.install_update = () => new Promise((_, reject) => (answer = reject));
    await show();
    byText(target, "button", "Show earlier versions").click();
    await settle();
    const rows = [...target.querySelectorAll(".releases li")].map((li) => li.textContent?.replace(/\s+/g, " ").trim());
    expect(rows).toEqual(["v1.4.0 2026-11-02 Current version", "1.3.2 2026-10-01 Install this version"]);

    byText(target, "button", "Install this version").click();
    await settle();
    expect(fake.called("install_update")).toEqual([{ tag: "1.3.2" }]);
    expect((byText(target, "button", "Installing…") as HTMLButtonElement).disabled).toBe(true);
    answer("The update was not installed: disk full. The current version keeps working.");
    await settle();
    expect(alert()).toBe("The update was not installed: disk full. The current version keeps working.");
    expect((byText(target, "button", "Install this version") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a release list that did not load says why under its button, never that there are none, and can be asked again", async () => {
    loaded();
    const raw = "GET https://feed.test/releases.json: Failed to connect to feed.test port 443 after 0 ms: Couldn't connect to server";
    fake.answers.list_releases = () => refusal(raw, { kind: "unreachable", host: "feed.test" });
    await show();
    byText(target, "button", "Show earlier versions").click();
    await settle();
    expect(target.textContent).not.toContain("No releases found.");
    const alerts = [...target.querySelectorAll('[role="alert"]')];
    expect(alerts).toHaveLength(1);
    expect([...alerts[0].querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "Could not reach feed.test. Check your internet connection, then try again.",
      raw,
    ]);
    expect(alerts[0].previousElementSibling?.contains(byText(target, "button", "Show earlier versions"))).toBe(true);

    fake.answers.list_releases = () => [];
    byText(target, "button", "Show earlier versions").click();
    await settle();
    expect(alert()).toBeNull();
    expect(target.textContent).toContain("No releases found.");
  });

  it("shows a failed check beside Check now, not at the foot of the page", async () => {
    loaded();
    fake.answers.check_update = () => Promise.reject("Could not reach updates.tarnwick.net.");
    await show();
    byText(target, "button", "Check now").click();
    await settle();
    const alerts = [...target.querySelectorAll('[role="alert"]')];
    expect(alerts.map((a) => a.textContent)).toEqual(["Could not reach updates.tarnwick.net."]);
    expect(alerts[0].closest("section")?.querySelector("h2")?.textContent).toBe("Updates");
    expect(alerts[0].previousElementSibling?.contains(byText(target, "button", "Check now"))).toBe(true);
  });

  it("a check that finds a version offers it and hands it to the frame's prompt", async () => {
    loaded();
    fake.answers.check_update = () => ({ current: "1.4.0", version: "1.5.0", notes: null, channel: "beta" });
    await show();
    byText(target, "button", "Check now").click();
    await settle();
    expect(store.update?.version).toBe("1.5.0");
    byText(target, "button", "Install 1.5.0").click();
    await settle();
    expect(fake.called("install_update")).toEqual([{ tag: null }]);
  });

  it.each([
    ["Install 1.5.0", null],
    ["Install this version", "1.3.2"],
  ])("%s's refusal stands under that button, worded by its kind, and nowhere else", async (label, tag) => {
    loaded();
    const raw = "Could not reach the update server: HTTP status client error (404 Not Found) for url (https://feed.test/stable/latest.json)";
    fake.answers.check_update = () => ({ current: "1.4.0", version: "1.5.0", notes: null, channel: "stable" });
    fake.answers.list_releases = () => [{ tag: "1.3.2", name: "Tarnwick Client 1.3.2", published: "2026-10-01T08:00:00Z" }];
    fake.answers.install_update = () => refusal(raw, { kind: "http_status", host: "feed.test", code: 404, status: "404 Not Found" });
    await show();
    byText(target, "button", "Check now").click();
    byText(target, "button", "Show earlier versions").click();
    await settle();
    byText(target, "button", label).click();
    await settle();
    expect(fake.called("install_update")).toEqual([{ tag }]);
    const alerts = [...target.querySelectorAll('[role="alert"]')];
    expect(alerts).toHaveLength(1);
    expect([...alerts[0].querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "feed.test does not have what the launcher asked for (404 Not Found). It may have moved; try again later.",
      raw,
    ]);
    const before = alerts[0].closest("li")?.previousElementSibling ?? alerts[0].previousElementSibling;
    expect(before?.contains(byText(target, "button", label))).toBe(true);
  });
});

describe("busy buttons", () => {
  it.each([
    ["Third-party licenses", "third_party_notices", "Loading…"],
    ["Show earlier versions", "list_releases", "Loading…"],
    ["Check now", "check_update", "Checking…"],
  ])("%s reads %s's busy text on a disabled button until the answer", async (label, command, busyLabel) => {
    loaded();
    let answer!: (v: unknown) => void;
    fake.answers[command] = () => new Promise((resolve) => (answer = resolve));
    await show();
    byText(target, "button", label).click();
    await settle();
    expect((byText(target, "button", busyLabel) as HTMLButtonElement).disabled).toBe(true);
    answer(command === "list_releases" ? [] : null);
    await settle();
    expect(target.textContent).not.toContain(busyLabel);
  });
});

describe("about", () => {
  it.each([
    ["the text", () => "Tarnwick Client\n=== Components ===\n<b>Svelte</b> (MIT)", "Tarnwick Client\n=== Components ===\n<b>Svelte</b> (MIT)"],
    ["the refusal", () => Promise.reject("Cannot read /opt/THIRD-PARTY-NOTICES.txt: not found"), "Cannot read /opt/THIRD-PARTY-NOTICES.txt: not found"],
  ])("Third-party licenses shows %s as plain text in its dialog", async (_what, answer, text) => {
    loaded();
    fake.answers.third_party_notices = answer;
    await show();
    byText(target, "button", "Third-party licenses").click();
    await settle();
    const dialog = document.querySelector("dialog")!;
    expect(dialog.querySelector("h2")?.textContent).toBe("Third-party licenses");
    expect(dialog.querySelector("pre")?.textContent).toBe(text);
    // The keys reach the text to scroll it.
    expect(dialog.querySelector("pre")?.tabIndex).toBe(0);
    expect(dialog.querySelector("b")).toBeNull();
    dialog.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
    await settle();
    expect(document.querySelector("dialog")).toBeNull();
  });
});
