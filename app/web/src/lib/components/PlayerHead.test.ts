import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../store.svelte";

let store: UiStore;
let target: HTMLElement;
// Every image the page asks for, in order; each fails or loads a moment later.
let requested: string[];
let failing: Set<string>;
let drawn: unknown[][];

class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    requested.push(url);
    setTimeout(() => (failing.has(url) ? this.onerror?.() : this.onload?.()), 5);
  }
}

compileFirst(() => import("./PlayerHead.svelte"));

beforeEach(async () => {
  ({ target } = await openStage());
  store = (await import("../store.svelte")).store;
  requested = [];
  failing = new Set();
  drawn = [];
  vi.stubGlobal("Image", FakeImage);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () =>
      ({
        imageSmoothingEnabled: true,
        clearRect: () => {},
        drawImage: (...args: unknown[]) => drawn.push(args.slice(1)),
      }) as unknown as RenderingContext,
  );
});

afterEach(() => {
  closeStage();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The head follows the skin address of the store's first account, as the
// frame's account button does.
async function show(skin: string | null) {
  store.accounts = [{ uuid: "a".repeat(32), name: "steve", skin_url: skin, active: true }];
  const PlayerHead = (await import("./PlayerHead.svelte")).default;
  mountOnStage(PlayerHead, {
    get skin() {
      return store.accounts[0].skin_url;
    },
    name: "steve",
    size: 32,
  });
  await settle();
}

const letter = () => target.querySelector(".letter")?.textContent ?? null;

describe("player head", () => {
  it("draws the face and then the hat layer from a skin that loads", async () => {
    await show("http://127.0.0.1:1/skin.png");
    await settle(50);
    expect(requested).toEqual(["http://127.0.0.1:1/skin.png"]);
    expect(target.querySelector("canvas")).not.toBeNull();
    expect(drawn).toEqual([
      [8, 8, 8, 8, 0, 0, 32, 32],
      [40, 8, 8, 8, 0, 0, 32, 32],
    ]);
  });

  it("shows the letter after a failed load and asks again only for another address", async () => {
    failing.add("http://127.0.0.1:1/a.png");
    failing.add("http://127.0.0.1:1/b.png");
    await show("http://127.0.0.1:1/a.png");
    await settle(5_000);
    expect(letter()).toBe("S");
    expect(requested).toEqual(["http://127.0.0.1:1/a.png"]);

    store.accounts[0].skin_url = "http://127.0.0.1:1/b.png";
    await settle(5_000);
    expect(letter()).toBe("S");
    expect(requested).toEqual(["http://127.0.0.1:1/a.png", "http://127.0.0.1:1/b.png"]);

    store.accounts[0].skin_url = "http://127.0.0.1:1/c.png";
    await settle(50);
    expect(letter()).toBeNull();
    expect(requested).toHaveLength(3);
  });

  it("shows the letter without a skin and asks for nothing", async () => {
    await show(null);
    await settle(1_000);
    expect(letter()).toBe("S");
    expect(requested).toEqual([]);
  });
});
