import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, subscribeStore, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage, unmountStage, withModalDialogs } from "../../testing/stage";
import { drops, fakeDropsModule } from "../../testing/fakeDrops";
import type { UiStore } from "../../lib/store.svelte";

vi.mock("../../lib/drops", () => fakeDropsModule());

// Image sizes by data URL: jsdom decodes no pictures.
const sizes = new Map<string, [number, number]>();
vi.mock("./images", async (original) => {
  const real: any = await original();
  return {
    ...real,
    decodeImage: async (src: string) => {
      const size = sizes.get(src);
      if (!size) throw new Error(real.UNDECODABLE_IMAGE);
      return { naturalWidth: size[0], naturalHeight: size[1] };
    },
  };
});

const viewers: any[] = [];
vi.mock("../../lib/skins/viewer", () => ({
  loadSkinViewer: async () => ({
    SkinViewer: class {
      controls = { enableZoom: true };
      playerObject = { rotation: { y: 0 } };
      animation: unknown = "walk";
      autoRotate = true;
      disposed = false;
      lost = false;
      renderer = { forceContextLoss: () => (this.lost = true) };
      constructor(readonly options: any) {
        viewers.push(this);
      }
      loadSkin() {}
      resetSkin() {}
      loadCape() {}
      resetCape() {}
      dispose() {
        this.disposed = true;
      }
    },
  }),
}));

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const ALEX = { uuid: "a".repeat(32), name: "Alex", skin_url: null, active: true };
const BEA = { uuid: "b".repeat(32), name: "Bea", skin_url: null, active: true };
const SKIN_A = { id: "1".repeat(40), name: "Knight", variant: "slim", added_ms: 2 };
const CAPE_A = { id: "2".repeat(40), name: "Banner", added_ms: 1, frame_ms: null };

function profile(name: string, variant = "CLASSIC", skins = true) {
  return {
    id: "0".repeat(32),
    name,
    skins: skins ? [{ id: "s1", state: "ACTIVE", url: "http://textures.minecraft.net/texture/abc", variant }] : [],
    capes: [],
  };
}

compileFirst(() => import("./SkinsView.svelte"));

beforeEach(async () => {
  withModalDialogs();
  ({ fake, target } = await openStage());
  store = (await import("../../lib/store.svelte")).store;
  await subscribeStore(fake, store);
  sizes.clear();
  viewers.length = 0;
  fake.answers.skin_library = () => ({ skins: [SKIN_A], capes: [CAPE_A], active_cape: null });
  fake.answers.skin_image = ({ kind, id }) => `data:image/png;base64,${kind}${id.slice(0, 2)}`;
  fake.answers.skin_profile = () => profile("Alex");
});

afterEach(() => closeStage());

async function show() {
  const SkinsView = (await import("./SkinsView.svelte")).default;
  mountOnStage(SkinsView);
  await settle();
  await settle();
}

const status = () => target.querySelector('[role="status"]')?.textContent ?? null;
const alert = () => target.querySelector('[role="alert"]')?.textContent?.trim() ?? null;
const dialogTitle = () => target.querySelector("dialog[open] h2")?.textContent ?? null;

describe("cape texts", () => {
  it("say alike who sees an own cape: the view's caption and the editor's opening line", async () => {
    store.accounts = [ALEX];
    await show();
    expect(target.textContent).toContain("Tarnwick capes · you and other Tarnwick players see them");
    byText(target, "button", "Change your cape").click();
    await settle();
    const lead = target.querySelector("dialog[open] .lead")?.textContent ?? "";
    expect(lead).toContain("other Tarnwick players see them");
    expect(lead).not.toContain("do not see");
  });
});

describe("not signed in", () => {
  it("keeps skins in the library only and offers nothing of the account", async () => {
    store.accounts = [];
    await show();
    expect(fake.called("skin_profile")).toEqual([]);
    expect(target.textContent).toContain("Sign in with a Microsoft account to change your skin");
    expect(target.textContent).not.toContain("This account has no official capes");
    expect([...target.querySelectorAll("button")].map((b) => b.textContent?.trim())).not.toContain("Default");
    expect([...target.querySelectorAll("button")].map((b) => b.textContent?.trim())).not.toContain("Wear");

    fake.dialogAnswer = ["/home/me/Red Knight.PNG"];
    fake.answers.skin_add = () => ({ ...SKIN_A, id: "3".repeat(40) });
    byText(target, "button", "Add to library").click();
    // The file picker's module loads on first use.
    await vi.waitFor(() => expect(fake.called("skin_add")).toHaveLength(1));
    await settle();
    expect(fake.dialogs.at(-1)).toMatchObject({ multiple: false, filters: [{ name: "Skin (PNG, 64 by 64)", extensions: ["png"] }] });
    expect(fake.called("skin_add")).toEqual([{ path: "/home/me/Red Knight.PNG", name: "Red Knight", variant: "classic" }]);
    expect(fake.called("skin_use")).toEqual([]);
    expect(status()).toBe("Saved to your library.");
  });
});

describe("signed in", () => {
  beforeEach(() => {
    store.accounts = [ALEX];
  });

  it("loads the profile and the library, each image once, and reloads on an account change", async () => {
    await show();
    expect(target.textContent).toContain("Changes apply to Alex");
    expect(fake.called("skin_image")).toEqual([
      { kind: "skin", id: SKIN_A.id },
      { kind: "cape", id: CAPE_A.id },
    ]);
    expect(target.textContent).toContain("This account has no official capes.");

    store.accounts = [BEA];
    fake.answers.skin_profile = () => profile("Bea");
    await settle();
    await settle();
    expect(fake.called("skin_profile")).toHaveLength(2);
    expect(fake.called("skin_image")).toHaveLength(2);

    fake.emit("skins-changed");
    await settle();
    await settle();
    expect(fake.called("skin_profile")).toHaveLength(3);
    expect(fake.called("skin_library")).toHaveLength(3);
  });

  it("changes the arms only on the figure when there is no active skin", async () => {
    fake.answers.skin_profile = () => profile("Alex", "CLASSIC", false);
    await show();
    byText(target, "button", "Slim arms").click();
    await settle();
    expect(fake.called("skin_set_variant")).toEqual([]);
    expect(byText(target, "button", "Slim arms").getAttribute("aria-checked")).toBe("true");
  });

  it("sends the arm width for an active skin and wears a library skin with its own arms", async () => {
    fake.answers.skin_set_variant = () => profile("Alex", "SLIM");
    fake.answers.skin_use = () => profile("Alex", "SLIM");
    await show();
    byText(target, "button", "Slim arms").click();
    await settle();
    await settle();
    expect(fake.called("skin_set_variant")).toEqual([{ variant: "slim" }]);
    expect(status()).toBe("Arms changed to slim. Servers show it after you reconnect.");

    byText(target, "button", "Wear").click();
    await settle();
    await settle();
    expect(fake.called("skin_use")).toEqual([{ id: SKIN_A.id, variant: "slim" }]);
    expect(status()).toBe("Now wearing Knight.");
  });

  it("keeps a change's success line alone when the reload after it is refused", async () => {
    fake.answers.skin_use = () => profile("Alex", "SLIM");
    await show();
    fake.answers.skin_profile = () => Promise.reject("Mojang refused the change (403 Forbidden)");
    byText(target, "button", "Wear").click();
    await settle();
    await settle();
    expect(fake.called("skin_use")).toHaveLength(1);
    expect(status()).toBe("Now wearing Knight.");
    expect(alert()).toBeNull();
  });

  it("shows a refusal of the services unchanged", async () => {
    fake.answers.skin_reset = () => Promise.reject("Mojang limits how often skins can change. Wait a minute and try again.");
    await show();
    byText(target, "button", "Default").click();
    await settle();
    expect(alert()).toBe("Mojang limits how often skins can change. Wait a minute and try again.");
    expect(status()).toBeNull();
  });
});

describe("dropped images", () => {
  beforeEach(() => {
    store.accounts = [ALEX];
    fake.answers.skin_add = ({ name }) => ({ ...SKIN_A, id: "4".repeat(40), name });
    fake.answers.skin_use = () => profile("Alex");
  });

  async function drop(path: string, size: [number, number] | null) {
    const url = `data:image/png;base64,${path}`;
    fake.answers.image_data_url = () => url;
    if (size) sizes.set(url, size);
    drops.onDrop?.([path, "/ignored/second.png"]);
    await settle();
    await settle();
  }

  it.each([
    ["/s/steve.png", [64, 64], "skin"],
    ["/s/cape.png", [64, 32], "Upload a cape file"],
    ["/s/old.png", [22, 17], "Upload a cape file"],
    ["/s/strip.png", [64, 320], "Upload a cape file"],
    ["/s/photo.jpg", [1200, 800], "Make a cape from a picture"],
    ["/s/party.GIF", [300, 200], "Upload a cape file"],
    ["/s/square.jpg", [64, 64], "Upload a cape file"],
  ] as const)("%s of %j goes to %s", async (path, size, where) => {
    await show();
    await drop(path, [...size]);
    if (where === "skin") {
      expect(fake.called("skin_add")).toEqual([{ path, name: "steve", variant: "classic" }]);
      expect(fake.called("skin_use")).toEqual([{ id: "4".repeat(40), variant: "classic" }]);
      expect(status()).toBe("Skin changed. Servers show it after you reconnect.");
      expect(dialogTitle()).toBeNull();
    } else {
      expect(fake.called("skin_add")).toEqual([]);
      expect(dialogTitle()).toBe(where);
    }
  });

  it("tries a square 128 by 128 PNG as a skin and shows the back end's size message", async () => {
    fake.answers.skin_add = () => Promise.reject("A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 128 by 128.");
    await show();
    await drop("/s/big.png", [128, 128]);
    expect(alert()).toBe("A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 128 by 128.");
    expect(dialogTitle()).toBeNull();
  });

  it("says when the dropped file is no image", async () => {
    await show();
    await drop("/s/notes.png", null);
    expect(alert()).toBe("That image could not be opened.");
  });

  it("shows the overlay while files are held over the window", async () => {
    await show();
    drops.onHover?.(true);
    await settle();
    expect(target.textContent).toContain("Drop a skin (64 by 64) or a cape (PNG or GIF)");
    drops.onHover?.(false);
    await settle();
    expect(target.textContent).not.toContain("Drop a skin (64 by 64)");
  });
});

describe("the 3-D figure", () => {
  it("makes one viewer with the view's settings and disposes it when the view closes", async () => {
    store.accounts = [ALEX];
    await show();
    expect(viewers).toHaveLength(1);
    const v = viewers[0];
    expect(v.options).toMatchObject({ width: 280, height: 380, zoom: 0.82, fov: 40 });
    expect(v.controls.enableZoom).toBe(false);
    expect(v.animation).toBeNull();
    expect(v.autoRotate).toBe(false);
    expect(v.playerObject.rotation.y).toBe(0.5);
    unmountStage();
    expect(v.disposed).toBe(true);
    expect(v.lost).toBe(true);
  });
});
