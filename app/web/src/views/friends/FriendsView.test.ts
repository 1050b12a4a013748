import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, unmountStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import { leftOutNote } from "./friends";
import { instanceSummary } from "../../testing/instanceSummary";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const now = () => Math.floor(Date.now() / 1000);
const BRISK = { uuid: "f1", name: "Brisk_Otter", online: true, lastSeen: 0, skin: null };
const LANTERN = { uuid: "f2", name: "<b>Lantern</b>", online: false, lastSeen: 0, skin: null };
const PACK_SHARE = { id: "s1", from: "f2", fromName: "<b>Lantern</b>", kind: "pack", title: "<img src=x>Clear", payload: { project: "p", version: "v" }, created: 0 };
const MODPACK_SHARE = { id: "s2", from: "f1", fromName: "Brisk_Otter", kind: "modpack", title: "SMP", payload: { minecraft: "1.21.11", mods: [{}, {}, {}] }, created: 0 };

function connected(extra: Record<string, unknown> = {}) {
  return { connected: true, friends: [BRISK, LANTERN], incoming: [], outgoing: [], shares: [], ...extra };
}

const PACK_ROW = (file: string, extra: Record<string, unknown> = {}) => ({
  kind: "resourcepack",
  file,
  enabled: true,
  size: 1,
  sha1: "",
  title: file.replace(".zip", ""),
  version: "",
  icon_url: null,
  project_id: "proj",
  frozen: false,
  ...extra,
});

compileFirst(() => import("./FriendsView.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  store.instances = [
    instanceSummary({ id: "one", name: "One", minecraft: "1.21.11" }),
    instanceSummary({ id: "two", name: "Two", minecraft: "1.21.4" }),
  ];
  fake.answers.friends_get = () => connected();
});

afterEach(() => closeStage());

async function show() {
  const View = (await import("./FriendsView.svelte")).default;
  mountOnStage(View);
  await settle();
}

const status = () => target.querySelector('[role="status"]')?.textContent ?? null;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const addField = () => target.querySelector<HTMLInputElement>('input[aria-label="Friend\'s Minecraft name"]');

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function pick(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("without a connection", () => {
  it("shows the reason and no add form", async () => {
    fake.answers.friends_get = () => ({ connected: false, why: "Play once with Tarnwick Client (online features on) to connect Friends." });
    await show();
    expect(addField()).toBeNull();
    expect(target.textContent).toContain("Play with friends");
    expect(target.textContent).toContain("Play once with Tarnwick Client (online features on) to connect Friends.");
  });
});

describe("without a connection, where no instance can turn the client on", () => {
  const TOKEN = "Play once with Tarnwick Client (online features on) to connect Friends.";
  it.each([
    ["no instance can", false, true, "Friends connect once you play with Tarnwick Client, which is not built for Minecraft 1.20.1, 1.19.4 yet, so none of your instances can turn it on. Make an instance of Minecraft 1.21.11, 26.3 and play it once to connect."],
    ["one instance can", true, true, TOKEN],
    ["nobody signed in, whatever the instances", false, false, TOKEN],
  ])("when %s, says so", async (_what, oneCan, signedIn, why) => {
    fake.answers.friends_get = () => ({ connected: false, why: TOKEN });
    store.info = { version: "1", data_dir: "/d", client_versions: ["1.21.11", "26.3"] } as any;
    store.accounts = signedIn ? [{ uuid: "u", name: "Steve", skin_url: null, active: true } as any] : [];
    store.instances = [
      instanceSummary({ id: "one", name: "One", minecraft: "1.20.1", client_available: oneCan }),
      instanceSummary({ id: "two", name: "Two", minecraft: "1.19.4", client_available: false }),
      instanceSummary({ id: "three", name: "Three", minecraft: "1.20.1", client_available: false }),
    ];
    await show();
    expect(target.querySelector(".why")?.textContent).toBe(why);
  });
});

describe("connected", () => {
  it("loads every 60 seconds while open and keeps the last lists on a failed load", async () => {
    await show();
    expect(target.textContent).toContain("1 online · 2");
    fake.answers.friends_get = () => Promise.reject("The online service did not answer.");
    await settle(60_000);
    expect(fake.called("friends_get")).toHaveLength(2);
    expect(alert()).toBe("The online service did not answer.");
    expect(target.textContent).toContain("Brisk_Otter");
  });

  it("stops reloading once the view closes", async () => {
    await show();
    unmountStage();
    await settle(120_000);
    expect(fake.called("friends_get")).toHaveLength(1);
  });

  it.each([
    ["friends", "You and Quartz are friends now."],
    ["sent", "Request sent to Quartz."],
  ])("adds a friend; the reply's status %s reads %j", async (replyStatus, text) => {
    fake.answers.friend_request = ({ name }) => ({ status: replyStatus, name: name === " Quartz " ? "never" : "Quartz" });
    await show();
    const submit = byText(target, "button", "Add friend") as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    type(addField()!, "  Quartz ");
    await settle();
    expect(submit.disabled).toBe(false);
    submit.click();
    await settle();
    expect(fake.called("friend_request")).toEqual([{ name: "Quartz" }]);
    expect(status()).toBe(text);
    expect(addField()!.value).toBe("");
    expect(fake.called("friends_get")).toHaveLength(2);
  });

  it("removes a friend on the second press only", async () => {
    await show();
    target.querySelector<HTMLButtonElement>('button[aria-label="Remove Brisk_Otter"]')!.click();
    await settle();
    expect(fake.called("friend_remove")).toEqual([]);
    byText(target, "button", "Remove Brisk_Otter?").click();
    await settle();
    expect(fake.called("friend_remove")).toEqual([{ uuid: "f1" }]);
    expect(status()).toBe("Removed Brisk_Otter.");
  });

  it("shows a refused action's text and does not reload", async () => {
    fake.answers.friend_accept = () => Promise.reject("That request is gone.");
    fake.answers.friends_get = () => connected({ incoming: [{ uuid: "q", name: "Quartz", created: now(), skin: null }] });
    await show();
    byText(target, "button", "Accept").click();
    await settle();
    expect(alert()).toBe("That request is gone.");
    expect(fake.called("friends_get")).toHaveLength(1);
  });

  it("shows names and titles from outside as text", async () => {
    fake.answers.friends_get = () => connected({ shares: [PACK_SHARE] });
    await show();
    expect(target.querySelector("b")).toBeNull();
    expect(target.querySelector("img")).toBeNull();
    expect(target.textContent).toContain("<img src=x>Clear");
    expect(target.textContent).toContain("Resource pack · from <b>Lantern</b>");
  });
});

describe("sharing", () => {
  it("offers the enabled Modrinth packs of the chosen instance and falls back to the modpack", async () => {
    fake.answers.list_content = ({ id }) =>
      id === "one" ? [PACK_ROW("Crisp.zip"), PACK_ROW("Off.zip", { enabled: false }), PACK_ROW("Own.zip", { project_id: null }), { ...PACK_ROW("sodium.jar"), kind: "mod" }] : [];
    fake.answers.share_send = () => ({ id: "x", leftOut: ["a.jar", "b.jar", "c.jar", "d.jar", "e.jar", "f.jar"] });
    await show();
    byText(target, "button", "Share").click();
    await settle();
    const [from, what] = target.querySelectorAll<HTMLSelectElement>(".share-panel select");
    expect(from.value).toBe("one");
    expect([...what.options].map((o) => o.textContent)).toEqual(["The whole modpack (its Modrinth mods and resource packs)", "Resource pack: Crisp"]);
    pick(what, "pack:Crisp.zip");
    await settle();
    pick(from, "two");
    await settle();
    expect(what.value).toBe("modpack");

    byText(target, "button", "Send to Brisk_Otter").click();
    await settle();
    expect(fake.called("share_send")).toEqual([{ to: "f1", id: "two", what: "modpack" }]);
    expect(status()).toBe("Shared with Brisk_Otter. Not on Modrinth, left out: a.jar, b.jar, c.jar, d.jar and 2 more.");
    expect(target.querySelector(".share-panel")).toBeNull();
  });

  it("installs a shared pack into the chosen instance and a modpack as a new one", async () => {
    fake.answers.friends_get = () => connected({ shares: [PACK_SHARE, MODPACK_SHARE] });
    fake.answers.share_install = () => "task-1";
    await show();
    expect(target.textContent).toContain("Modpack · 3 mods · Minecraft 1.21.11");
    pick(target.querySelector<HTMLSelectElement>('select[aria-label="Instance to add it to"]')!, "two");
    await settle();
    byText(target, "button", "Add").click();
    await settle();
    byText(target, "button", "Install as new instance").click();
    await settle();
    expect(fake.called("share_install")).toEqual([
      { share: PACK_SHARE, instance: "two" },
      { share: MODPACK_SHARE, instance: null },
    ]);
    expect(status()).toBe("Installing SMP as a new instance…");
  });

  it("disables every Share and pack Add without instances", async () => {
    store.instances = [];
    fake.answers.friends_get = () => connected({ shares: [PACK_SHARE] });
    await show();
    for (const b of target.querySelectorAll("button")) {
      if (b.textContent?.trim() === "Share" || b.textContent?.trim() === "Add") expect((b as HTMLButtonElement).disabled).toBe(true);
    }
  });
});

describe("the left-out note", () => {
  it.each([
    [[], ""],
    [["a"], " Not on Modrinth, left out: a."],
    [["a", "b", "c", "d"], " Not on Modrinth, left out: a, b, c, d."],
    [["a", "b", "c", "d", "e"], " Not on Modrinth, left out: a, b, c, d and 1 more."],
  ])("%j gives %j", (list, text) => {
    expect(leftOutNote(list)).toBe(text);
  });
});
