import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, refusal, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import { describeSource, groupsShown, missingNote, sentSource, textureLabel, withColour, withLook, PLAIN } from "./studio";
import { instanceSummary } from "../../testing/instanceSummary";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;
let choices: Record<string, unknown>;

const SLOTS = [
  { id: "crystal", label: "End crystal", group: "Combat", looks: ["colour", "clear", "small", "low"] },
  { id: "totem", label: "Totem", group: "Combat", looks: ["colour", "small"] },
  { id: "glass", label: "Glass", group: "Blocks", looks: ["clear"] },
];
const PACK = { kind: "pack", project: "p1", title: "Crisp PvP", file: "c".repeat(40) };

compileFirst(() => import("./StudioView.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  store.instances = [instanceSummary({ id: "one", name: "One" })];
  choices = {};
  fake.answers.studio_state = () => ({ slots: SLOTS, choices: structuredClone(choices) });
  fake.answers.studio_choose = ({ slot, source }) => {
    if (source) choices[slot] = source;
    else delete choices[slot];
    return structuredClone(choices);
  };
  fake.answers.studio_preview = ({ slot }) => `data:image/png;base64,${slot}`;
  fake.answers.browse_search = () => ({ hits: [{ project_id: "p1", title: "Crisp PvP", icon_url: null, downloads: 12_300, author: "maker" }], offset: 0, limit: 20, total_hits: 1 });
  fake.answers.studio_local_packs = () => [];
});

afterEach(() => closeStage());

async function show() {
  const View = (await import("./StudioView.svelte")).default;
  mountOnStage(View);
  await settle();
  await settle();
}

const status = () => target.querySelector('[role="status"]')?.textContent ?? null;
const alert = () => target.querySelector('[role="alert"]')?.textContent ?? null;
const putInGame = () => byText(target, "button", "Put in game") as HTMLButtonElement;
const find = () => target.querySelector<HTMLInputElement>('input[aria-label="Find any block or item"]')!;
const thingButton = (label: string) => [...target.querySelectorAll<HTMLButtonElement>(".things .thing")].find((b) => b.querySelector("b")?.textContent === label)!;
const listed = () => [...target.querySelectorAll(".things .thing b")].map((b) => b.textContent);

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("opening", () => {
  it("reads the state, searches Modrinth for pvp and lists the local packs", async () => {
    await show();
    expect(fake.called("browse_search")).toEqual([{ query: "pvp", kind: "resourcepack", minecraft: "", sort: "relevance", offset: 0 }]);
    expect(fake.called("studio_local_packs")).toHaveLength(1);
    expect(listed()).toEqual(["End crystal", "Totem", "Glass"]);
    expect(target.textContent).toContain("12k downloads · maker");
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(fake.called("studio_local_packs")).toHaveLength(2);
  });

  it("tells a damaged game file in words at the top, and a pack search that failed is no empty list", async () => {
    const raw = "read /data/versions/1.21.1/1.21.1.jar: Not a zip archive";
    fake.answers.studio_preview = () => refusal(raw, { kind: "not_a_zip", version: "1.21.1", file: "1.21.1.jar" });
    fake.answers.browse_search = () => refusal("Modrinth search: Failed to connect to api.modrinth.com port 443 after 0 ms: Couldn't connect to server", { kind: "unreachable" });
    await show();
    const alerts = [...target.querySelectorAll('[role="alert"]')];
    expect(alerts).toHaveLength(1);
    expect([...alerts[0].querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "The game's file 1.21.1.jar is damaged, so it cannot be read. Repair an instance of Minecraft 1.21.1 to download it again.",
      raw,
    ]);
    expect(target.textContent).not.toContain("No packs found.");
  });

  it("asks each preview once per view life", async () => {
    await show();
    expect(fake.called("studio_preview").map((a) => a.slot)).toEqual(["crystal", "totem", "glass"]);
    type(find(), "to");
    await settle();
    type(find(), "");
    await settle();
    expect(fake.called("studio_preview")).toHaveLength(3);
  });

  it("keeps Put in game disabled without instances or without choices", async () => {
    store.instances = [];
    choices = { crystal: { kind: "own", look: "small", colour: null } };
    await show();
    expect(putInGame().disabled).toBe(true);
    store.instances = [instanceSummary({ id: "one", name: "One" })];
    await settle();
    expect(putInGame().disabled).toBe(false);
    choices = {};
    byText(target, "button", "Back to Minecraft's own").click();
    await settle();
    expect(putInGame().disabled).toBe(true);
  });

  it("puts the pack into the chosen instance and names it, or shows the refusal", async () => {
    choices = { crystal: { kind: "own", look: "small", colour: null } };
    await show();
    putInGame().click();
    await settle();
    expect(fake.called("studio_apply")).toEqual([{ id: "one" }]);
    expect(status()).toBe("Tarnwick Styles is on in One. It loads when the game starts.");
    fake.answers.studio_apply = () => Promise.reject("Close the game before changing its styles.");
    putInGame().click();
    await settle();
    expect(alert()).toBe("Close the game before changing its styles.");
  });

  // The view's line already says the game's file is damaged; the refusal of
  // the same file must still show where the button was pressed.
  it("says a refused Put in game under the button, also when the view's line holds the same failure", async () => {
    const damaged = "read /data/versions/1.21.1/1.21.1.jar: Not a zip archive";
    const failure = { kind: "not_a_zip" as const, file: "1.21.1.jar", version: "1.21.1" };
    fake.answers.studio_preview = () => refusal(damaged, failure);
    choices = { crystal: { kind: "own", look: "small", colour: null } };
    await show();
    fake.answers.studio_apply = () => refusal(damaged, failure);
    expect(target.querySelector(".apply-side [role=alert]")).toBeNull();
    putInGame().click();
    await settle();
    const note = target.querySelector(".apply-side [role=alert]")!;
    expect(note.querySelector(".err")!.textContent).toBe("The game's file 1.21.1.jar is damaged, so it cannot be read. Repair an instance of Minecraft 1.21.1 to download it again.");
  });

  it("tells a refused Put in game once, under the button, when the view's line held the same words", async () => {
    const damaged = "read /data/versions/1.21.1/1.21.1.jar: Not a zip archive";
    const failure = { kind: "not_a_zip" as const, file: "1.21.1.jar", version: "1.21.1" };
    fake.answers.studio_preview = () => refusal(damaged, failure);
    choices = { crystal: { kind: "own", look: "small", colour: null } };
    await show();
    const told = () => [...target.querySelectorAll("[role=alert]")].filter((el) => el.textContent?.includes(damaged));
    expect(told()).toHaveLength(1);
    fake.answers.studio_apply = () => refusal(damaged, failure);
    putInGame().click();
    await settle();
    expect(told()).toHaveLength(1);
    expect(told()[0].closest(".apply-side")).not.toBeNull();
  });
});

describe("own looks", () => {
  it("sorts toggled looks and sends the plain look without colour as no choice", async () => {
    await show();
    byText(target, "button", "Smaller").click();
    await settle();
    byText(target, "button", "Clear glass").click();
    await settle();
    expect(fake.called("studio_choose").at(-1)).toEqual({ slot: "crystal", source: { kind: "own", look: "clear small", colour: null } });
    expect(target.querySelector(".detail .hint")?.textContent).toBe("Clear glass, Smaller");

    byText(target, "button", "Clear glass").click();
    await settle();
    byText(target, "button", "Smaller").click();
    await settle();
    expect(fake.called("studio_choose").at(-1)).toEqual({ slot: "crystal", source: null });
    expect(target.querySelector(".detail .hint")?.textContent).toBe("Minecraft's own");
  });

  it("keeps the looks when a colour is picked", async () => {
    choices = { crystal: { kind: "own", look: "low", colour: null } };
    await show();
    target.querySelector<HTMLButtonElement>('button[aria-label="Colour #ff4d4d"]')!.click();
    await settle();
    expect(fake.called("studio_choose").at(-1)).toEqual({ slot: "crystal", source: { kind: "own", look: "low", colour: "#ff4d4d" } });
    byText(target, "button", "No colour").click();
    await settle();
    expect(fake.called("studio_choose").at(-1)).toEqual({ slot: "crystal", source: { kind: "own", look: "low", colour: null } });
  });

  it("leaves the choices as they were when a choice fails", async () => {
    choices = { crystal: { kind: "own", look: "low", colour: null } };
    await show();
    fake.answers.studio_choose = () => Promise.reject("That is not a known thing.");
    byText(target, "button", "Smaller").click();
    await settle();
    expect(alert()).toBe("That is not a known thing.");
    expect(target.querySelector(".detail .hint")?.textContent).toBe("Lower");
  });
});

describe("packs", () => {
  it("imports a pack once, and names what it has when it lacks the selected thing", async () => {
    fake.answers.studio_pack = () => ({ source: PACK, slots: ["totem", "tex:block/dirt.png"] });
    await show();
    const hit = target.querySelector<HTMLButtonElement>('button[title="Use Crisp PvP for End crystal"]')!;
    hit.click();
    await settle();
    expect(fake.called("studio_pack")).toEqual([{ project: "p1", title: "Crisp PvP" }]);
    expect(fake.called("studio_choose")).toEqual([]);
    expect(status()).toBe("Crisp PvP has nothing for End crystal; it has Totem, Dirt.");
    expect(hit.textContent).toContain("No end crystal");

    thingButton("Totem").click();
    await settle();
    target.querySelector<HTMLButtonElement>('button[title="Use Crisp PvP for Totem"]')!.click();
    await settle();
    await settle();
    expect(fake.called("studio_pack")).toHaveLength(1);
    expect(fake.called("studio_choose")).toEqual([{ slot: "totem", source: PACK }]);

    byText(target, "button", "Use it for all").click();
    await settle();
    expect(fake.called("studio_choose").slice(1)).toEqual([
      { slot: "totem", source: PACK },
      { slot: "tex:block/dirt.png", source: PACK },
    ]);
    expect(status()).toBe("Using Crisp PvP for Totem, Dirt.");
  });

  it("does not keep a failed import, so the next press tries again", async () => {
    let tries = 0;
    fake.answers.studio_pack = () => (++tries === 1 ? Promise.reject("That is not a zip file.") : { source: PACK, slots: ["crystal"] });
    await show();
    const hit = () => target.querySelector<HTMLButtonElement>('button[title="Use Crisp PvP for End crystal"]')!;
    hit().click();
    await settle();
    expect(alert()).toBe("That is not a zip file.");
    hit().click();
    await settle();
    expect(fake.called("studio_choose")).toEqual([{ slot: "crystal", source: PACK }]);
  });

  it("imports a local pack by its path and a picked file by its name", async () => {
    fake.answers.studio_local_packs = () => [{ path: "/home/me/Downloads/Faithful.zip", name: "Faithful", place: "Downloads", modified_ms: Date.now() }];
    fake.answers.studio_import = () => ({ source: { ...PACK, title: "x" }, slots: [] });
    fake.dialogAnswer = ["/home/me/Other Pack.ZIP"];
    await show();
    target.querySelector<HTMLButtonElement>('button[title="/home/me/Downloads/Faithful.zip"]')!.click();
    await settle();
    expect(fake.called("studio_import")).toEqual([{ path: "/home/me/Downloads/Faithful.zip" }]);
    expect(status()).toBe("Faithful has nothing for End crystal.");

    byText(target, "button", "Add a pack file").click();
    await import("../../lib/host/dialog");
    for (let i = 0; i < 5; i++) await settle();
    expect(fake.dialogs.at(-1)).toMatchObject({ multiple: false, filters: [{ name: "Resource pack", extensions: ["zip"] }] });
    expect(fake.called("studio_import").at(-1)).toEqual({ path: "/home/me/Other Pack.ZIP" });
    expect(status()).toBe("Other Pack has nothing for End crystal.");
  });
});

describe("texture search", () => {
  it("shows no hits for one character, yet filters the list by it", async () => {
    await show();
    type(find(), "g");
    await settle(300);
    expect(fake.called("studio_textures")).toEqual([]);
    expect(listed()).toEqual(["Glass"]);
    type(find(), "zz");
    await settle(300);
    expect(target.textContent).toContain("Nothing called that.");
  });

  it("drops an answer for a text the field no longer holds", async () => {
    const answers: ((v: unknown) => void)[] = [];
    fake.answers.studio_textures = () => new Promise((resolve) => answers.push(resolve));
    await show();
    type(find(), "dirt");
    await settle(250);
    type(find(), "stone");
    await settle(250);
    expect(fake.called("studio_textures")).toEqual([{ query: "dirt" }, { query: "stone" }]);
    answers[1]([{ id: "tex:block/stone.png", label: "stone", src: "data:s" }]);
    await settle();
    answers[0]([{ id: "tex:block/dirt.png", label: "dirt", src: "data:d" }]);
    await settle();
    expect(target.textContent).toContain("Every block and item");
    expect(listed()).toContain("stone");
    expect(listed()).not.toContain("dirt");
  });

  it("keeps a chosen texture under Your picks after the field is emptied", async () => {
    fake.answers.studio_textures = () => [{ id: "tex:block/red_wool.png", label: "red wool", src: "data:w" }];
    await show();
    type(find(), "wool");
    await settle(300);
    thingButton("red wool").click();
    await settle();
    target.querySelector<HTMLButtonElement>('button[aria-label="Colour #9a5cf0"]')!.click();
    await settle();
    type(find(), "");
    await settle(300);
    expect(target.textContent).toContain("Your picks");
    expect(listed()[0]).toBe("red wool");
  });
});

describe("studio rules", () => {
  it("derives a label from a texture id it has no label for", () => {
    expect(textureLabel("tex:item/netherite_sword.png", {})).toBe("Netherite sword");
    expect(textureLabel("tex:item/netherite_sword.png", { "tex:item/netherite_sword.png": "Sword" })).toBe("Sword");
  });

  it.each([
    [null, "Minecraft's own"],
    [PLAIN, "Minecraft's own"],
    [{ kind: "own", look: "plain", colour: "#ffffff" }, "colour"],
    [{ kind: "own", look: "clear low", colour: "#ffffff" }, "Clear glass, Lower, colour"],
    [PACK, "Crisp PvP"],
  ] as const)("%j reads %j", (source, text) => {
    expect(describeSource(source as any)).toBe(text);
  });

  it("turns looks and colours into sources", () => {
    expect(withLook(PACK as any, "small")).toEqual({ kind: "own", look: "small", colour: null });
    expect(withColour({ kind: "own", look: "low", colour: null }, "#fff")).toEqual({ kind: "own", look: "low", colour: "#fff" });
    expect(sentSource(PLAIN)).toBeNull();
    expect(missingNote("P", undefined, [])).toBe("P has nothing for this.");
  });

  it("groups in order of first appearance, the picks first", () => {
    const g = groupsShown(SLOTS, { "tex:block/dirt.png": PLAIN } as any, {}, "");
    expect(g.map((x) => x.group)).toEqual(["Your picks", "Combat", "Blocks"]);
    expect(groupsShown(SLOTS, {}, {}, "BLOCK").map((x) => x.group)).toEqual(["Blocks"]);
  });
});
