import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import type { JumpInList, JumpInServer, JumpInWorld, ServerPing } from "../../lib/host/records";
import { mergeJumpIn, plainName } from "./jumpIn";
import { instanceSummary } from "../../testing/instanceSummary";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 15, 12);

const server = (instance_id: string, name: string, ip: string, last_ms: number | null, icon: string | null = null): JumpInServer => ({
  instance_id,
  instance_name: instance_id === "a" ? "Alpha" : "Bravo",
  name,
  ip,
  icon,
  last_ms,
});
const world = (instance_id: string, folder: string, name: string, last_ms: number, icon_path: string | null = null): JumpInWorld => ({
  instance_id,
  instance_name: instance_id === "a" ? "Alpha" : "Bravo",
  folder,
  name,
  last_ms,
  icon_path,
});
const online = (players: number | null, more: Partial<ServerPing> = {}): ServerPing => ({
  online: true,
  players,
  max_players: 100,
  motd: "",
  version: "1.21.11",
  latency_ms: 20,
  favicon: null,
  ...more,
});

let list: JumpInList;

compileFirst(() => import("./JumpInPanel.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  vi.setSystemTime(NOW);
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  store.instances = [
    instanceSummary({ id: "a", name: "Alpha" }),
    instanceSummary({ id: "b", name: "Bravo" }),
  ];
  list = {
    servers: [server("a", "Hub", "play.example.net", NOW - HOUR), server("b", "Hub too", "play.example.net", NOW - 2 * HOUR)],
    worlds: [world("a", "New World", "§6Golden §rArena", NOW - 3 * HOUR)],
  };
  fake.answers.jump_in = () => structuredClone(list);
  fake.answers.ping_server = () => online(12, { motd: "Welcome <b>all</b>" });
});

afterEach(closeStage);

async function show(props: Record<string, unknown> = {}) {
  const Panel = (await import("./JumpInPanel.svelte")).default;
  mountOnStage(Panel, props);
  await settle();
}

const panel = () => target.querySelector<HTMLElement>('section[aria-label="Jump in"]');
const cards = () => [...target.querySelectorAll<HTMLElement>("article.entry")];
const line1 = (card: HTMLElement) => card.querySelector(".line1")!.textContent!.replace(/\s+/g, " ").trim();

describe("merging", () => {
  it("keeps the six newest, a server never joined after every dated entry, ties in merged order", () => {
    const merged = mergeJumpIn({
      servers: [server("a", "Never", "n.example", null), server("a", "S1", "s1", 50), server("a", "S2", "s2", 10)],
      worlds: [world("a", "w1", "W1", 40), world("a", "w2", "W2", 50), world("a", "w3", "W3", 30), world("b", "w4", "W4", 1)],
    });
    expect(merged.map((e) => e.name)).toEqual(["S1", "W2", "W1", "W3", "S2", "W4"]);
    expect(merged[0].key).toBe("s:as1");
    expect(merged[1].key).toBe("w:aw2");
  });

  it("passes on only an inline PNG as a server's saved icon", () => {
    const merged = mergeJumpIn({
      servers: [server("a", "A", "a", 2, "data:image/png;base64,AAAA"), server("a", "B", "b", 1, "https://tracker.example/x.png")],
      worlds: [],
    });
    expect(merged.map((e) => e.icon)).toEqual(["data:image/png;base64,AAAA", null]);
  });

  it.each([
    ["§6Golden §rArena", "Golden Arena"],
    ["Plain", "Plain"],
    ["ends with §", "ends with "],
    ["§§x", "x"],
  ])("%j reads %j", (name, plain) => {
    expect(plainName(name)).toBe(plain);
  });
});

describe("Jump in panel", () => {
  it("pings an address shared by two instances once and shows the same result on both", async () => {
    await show();
    expect(fake.called("ping_server")).toEqual([{ ip: "play.example.net" }]);
    const [hub, hubToo, arena] = cards();
    expect(line1(hub)).toBe("Hub 12 online");
    expect(line1(hubToo)).toBe("Hub too 12 online");
    expect(hub.querySelector(".line2")!.textContent!.trim()).toBe("Server · Alpha · Last played 1h ago");
    // Server texts are text, never markup.
    expect(hub.querySelector(".motd")!.textContent).toBe("Welcome <b>all</b>");
    expect(hub.querySelector("b")).toBeNull();
    expect(line1(arena)).toBe("Golden Arena");
    expect(arena.querySelector(".line2")!.textContent!.trim()).toBe("World · Alpha · Last played 3h ago");
  });

  it("shows … while pinging, Offline after a failed ping, and asks only for new addresses after a refresh", async () => {
    let answer!: (v: unknown) => void;
    fake.answers.ping_server = () => new Promise((_, reject) => (answer = reject));
    await show();
    expect(line1(cards()[0])).toBe("Hub …");
    answer("unreachable");
    await settle();
    expect(line1(cards()[0])).toBe("Hub Offline");

    list.servers.push(server("b", "Other", "other.example:25566", NOW));
    fake.answers.ping_server = () => online(null);
    store.instances = [...store.instances];
    await settle();
    expect(fake.called("jump_in")).toHaveLength(2);
    expect(fake.called("ping_server").map((a) => a.ip)).toEqual(["play.example.net", "other.example:25566"]);
    expect(line1(cards()[0])).toBe("Other 0 online");
  });

  it("shows the ping's favicon only as an inline PNG, else the saved icon, else the globe", async () => {
    list.servers = [
      server("a", "Fav", "fav", NOW - 1, "data:image/png;base64,SAVED"),
      server("a", "Far", "far", NOW - 2, "data:image/png;base64,SAVED"),
      server("a", "Bare", "bare", NOW - 3),
    ];
    list.worlds = [world("b", "Pic", "Pic", NOW - 4, "/data/instances/b/saves/Pic/icon.png")];
    fake.answers.ping_server = ({ ip }) =>
      online(1, { favicon: ip === "fav" ? "data:image/png;base64,PING" : ip === "far" ? "https://tracker.example/p.png" : null });
    await show();
    const pics = cards().map((c) => c.querySelector("img")?.getAttribute("src") ?? "globe");
    expect(pics).toEqual([
      "data:image/png;base64,PING",
      "data:image/png;base64,SAVED",
      "globe",
      `asset://localhost/${encodeURIComponent("/data/instances/b/saves/Pic/icon.png")}`,
    ]);
  });

  it("names each Play by the server or world it goes into", async () => {
    await show();
    const names = cards().map((c) => [c.querySelector(".name, h3, b")?.textContent?.trim(), (byText(c, "button", "Play") as HTMLButtonElement).getAttribute("aria-label")]);
    expect(new Set(names.map(([, label]) => label)).size).toBe(names.length);
    for (const [, label] of names) expect(label).toMatch(/^Play \S/);
  });

  it("plays straight into a server or a world and shows a refusal until the next Play", async () => {
    fake.answers.play_into = ({ id }) => (id === "b" ? Promise.reject("This instance is already starting or running.") : null);
    await show();
    const [hub, hubToo, arena] = cards();
    (byText(hub, "button", "Play") as HTMLButtonElement).click();
    await settle();
    (byText(arena, "button", "Play") as HTMLButtonElement).click();
    await settle();
    expect(fake.called("play_into")).toEqual([
      { id: "a", server: "play.example.net", world: null },
      { id: "a", server: null, world: "New World" },
    ]);
    (byText(hubToo, "button", "Play") as HTMLButtonElement).click();
    await settle();
    expect(panel()!.querySelector('[role="alert"]')?.textContent).toBe("This instance is already starting or running.");
    (byText(hub, "button", "Play") as HTMLButtonElement).click();
    await settle();
    expect(panel()!.querySelector('[role="alert"]')).toBeNull();
  });

  it("disables Play on every entry of a running instance only", async () => {
    store.runs.a = { state: "running", marks: {}, log: [], code: null, error: null, dismissed: false };
    await show();
    const disabled = cards().map((c) => c.querySelector<HTMLButtonElement>("button.btn")!.disabled);
    expect(disabled).toEqual([true, false, true]);
  });

  it("hides the cards on the toggle and the whole panel when the list fails or is empty", async () => {
    await show();
    const toggle = byText(panel()!, "button", "Jump in") as HTMLButtonElement;
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    toggle.click();
    await settle();
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(cards()).toHaveLength(0);

    fake.answers.jump_in = () => Promise.reject("no");
    store.instances = [...store.instances];
    await settle();
    expect(panel()).toBeNull();

    fake.answers.jump_in = () => ({ servers: [], worlds: [] });
    store.instances = [...store.instances];
    await settle();
    expect(panel()).toBeNull();
  });

  it("keeps a server list that names one address twice", async () => {
    list.servers.push(server("a", "Hub", "play.example.net", NOW - HOUR));
    await show();
    expect(cards().map((c) => c.querySelector(".name")!.textContent)).toEqual(["Hub", "Hub", "Hub too", "Golden Arena"]);
  });
});
