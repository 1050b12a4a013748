// The skins, screenshots and friends views on the test host: the 3-D figure
// draws on WebGL (SwiftShader) and lets its context go when the view closes,
// an old 22 by 17 cape file is padded into the cape layout, a JPEG screenshot
// reaches the clipboard as PNG, the viewer steps back when its last image
// goes, and friends follow the online token.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, removeDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { decodePng } from "./png.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const ACCOUNT_KEY = "0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5";

// A GIF of two frames, red then blue, each shown for `delay` hundredths of
// a second. The image data restarts the code table every two pixels, so that
// every code stays three bits wide and no compression is needed.
function twoFrameGif(width, height, delay) {
  const bytes = [...Buffer.from("GIF89a"), width & 255, width >> 8, height & 255, height >> 8, 0x80, 0, 0];
  bytes.push(255, 0, 0, 0, 0, 255);
  for (const colour of [0, 1]) {
    bytes.push(0x21, 0xf9, 4, 0, delay & 255, delay >> 8, 0, 0);
    bytes.push(0x2c, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 0);
    const codes = [];
    for (let i = 0; i < width * height; i += 2) codes.push(4, colour, colour);
    codes.push(5);
    const data = [];
    let acc = 0;
    let bits = 0;
    for (const code of codes) {
      acc |= code << bits;
      bits += 3;
      while (bits >= 8) {
        data.push(acc & 255);
        acc >>= 8;
        bits -= 8;
      }
    }
    if (bits) data.push(acc & 255);
    bytes.push(2);
    for (let at = 0; at < data.length; at += 255) {
      const block = data.slice(at, at + 255);
      bytes.push(block.length, ...block);
    }
    bytes.push(0);
  }
  bytes.push(0x3b);
  return Buffer.from(bytes);
}

describe("skins, screenshots and friends views", { skip: missing ?? false }, () => {
  let s, dataDir, logFile, page, id;

  const rail = (label) => page.locator("nav.rail button.item", { hasText: label });
  const api = (method, ...args) => pageApi(page, method, ...args);
  const received = () => {
    try {
      return readFileSync(logFile, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
  const shot = async (name) =>
    writeFileSync(join(artifactDir("views"), `${name}.png`), await page.screenshot({ animations: "disabled" }));
  // An image the page draws and encodes, as bytes.
  const picture = (width, height, type) =>
    page
      .evaluate(
        ([width, height, type]) => {
          const c = document.createElement("canvas");
          c.width = width;
          c.height = height;
          const ctx = c.getContext("2d");
          ctx.fillStyle = "#d23c3c";
          ctx.fillRect(0, 0, width, height);
          ctx.fillStyle = "#3c64d2";
          ctx.fillRect(0, 0, width / 2, height / 2);
          return c.toDataURL(type).split(",")[1];
        },
        [width, height, type],
      )
      .then((b64) => Buffer.from(b64, "base64"));

  before(async () => {
    s = await startSession("views", {
      desktop: true,
      folders: ["services"],
      env: ({ services }) => {
        logFile = join(services, "received.jsonl");
        return { FAKE_SERVICES_LOG: logFile };
      },
      chromium: {
        webgl: true,
        // The fake texture host has a certificate of its own, and the page's
        // policy names only the real texture host.
        ignoreHTTPSErrors: true,
        bypassCSP: true,
      },
      onContext: (context, { launcher }) =>
        context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: launcher.origin }),
      terms: true,
    });
    ({ dataDir, page } = s);
  });

  after(() => endSession(s));

  it("explains Friends without a signed-in account and shows no add form", async () => {
    await rail("Friends").click();
    const view = page.locator("section.friends-view");
    await view.getByRole("heading", { name: "Play with friends" }).waitFor();
    assert.equal(await view.getByLabel("Friend's Minecraft name").count(), 0);
  });

  it("signs in, then shows the account's skin on the 3-D figure", async () => {
    await api("addAccount");
    await waitFor("the signed-in account", async () => (await api("listAccounts")).length === 1, 30_000);
    await page.reload({ waitUntil: "load" });
    await rail("Skins").click();
    const view = page.locator("section.skins-view");
    await view.getByText("Changes apply to Alex").waitFor();
    const canvas = view.getByLabel("3D preview of the skin");
    await canvas.waitFor();
    // The figure is drawn once the skin has loaded: count pixels unlike the
    // corner, which is background.
    const coloured = await waitFor(
      "the figure on the canvas",
      async () => {
        const png = decodePng(await canvas.screenshot());
        const at = (x, y) => png.pixel(x, y).join(",");
        const background = at(0, 0);
        let n = 0;
        for (let y = 0; y < png.height; y += 4) for (let x = 0; x < png.width; x += 4) if (at(x, y) !== background) n++;
        return n > 200 ? n : 0;
      },
      30_000,
    );
    assert.ok(coloured > 200);
    await shot("skins");
  });

  it("lets the figure's WebGL context go when the view closes", async () => {
    const handle = await page.locator("section.skins-view canvas[aria-label='3D preview of the skin']").elementHandle();
    assert.equal(await handle.evaluate((c) => (c.getContext("webgl2") ?? c.getContext("webgl")).isContextLost()), false);
    await rail("Library").click();
    await page.locator("section.skins-view").waitFor({ state: "detached" });
    assert.equal(await handle.evaluate((c) => (c.getContext("webgl2") ?? c.getContext("webgl")).isContextLost()), true);
  });

  it("shows an official cape through the services", async () => {
    await rail("Skins").click();
    const view = page.locator("section.skins-view");
    await view.getByText("Official capes · everyone sees them").waitFor();
    await view.getByRole("button", { name: "Show", exact: true }).click();
    await view.getByRole("status").filter({ hasText: "Showing Migrator." }).waitFor();
    assert.deepEqual(
      received().filter((r) => r.route.startsWith("cape")),
      [{ route: "cape show", capeId: "c1" }],
    );
    await view.getByRole("button", { name: "Hide", exact: true }).click();
    await view.getByRole("status").filter({ hasText: "Cape hidden." }).waitFor();
  });

  it("pads an old 22 by 17 cape file into the cape layout", async () => {
    const view = page.locator("section.skins-view");
    await view.getByRole("button", { name: "Change your cape" }).click();
    const editor = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "Change your cape" }) });
    await editor.waitFor();
    const bytes = await picture(22, 17, "image/png");
    const chooser = page.waitForEvent("filechooser");
    await editor.getByRole("button", { name: /Upload a cape file/ }).click();
    await (await chooser).setFiles({ name: "Old cape.png", mimeType: "image/png", buffer: bytes });
    const file = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "Upload a cape file" }) });
    await file.getByText("64 by 32 · padded from the 22 by 17 layout The preview on the left shows it on your character.").waitFor();
    assert.equal(await file.getByLabel("Name").inputValue(), "Old cape");
    await shot("cape-editor");
    await file.getByRole("button", { name: "Save cape" }).click();
    await view.getByRole("status").filter({ hasText: "Wearing Old cape. A running game switches to it within two seconds." }).waitFor();
    await view.getByText("In game").waitFor();
  });

  it("reads an animated GIF frame by frame and saves its frame time at the chosen speed", async () => {
    const view = page.locator("section.skins-view");
    await view.getByRole("button", { name: "Change your cape" }).click();
    const editor = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "Change your cape" }) });
    const chooser = page.waitForEvent("filechooser");
    await editor.getByRole("button", { name: /Upload a cape file/ }).click();
    await (await chooser).setFiles({ name: "Flag.gif", mimeType: "image/gif", buffer: twoFrameGif(64, 32, 4) });
    const file = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "Upload a cape file" }) });
    await file.getByText("64 by 32 · animated The preview on the left shows it on your character.").waitFor();
    const slider = file.getByRole("slider");
    await slider.fill("1");
    await file.getByText("2.0×").waitFor();
    await file.getByRole("button", { name: "Save cape" }).click();
    await view.getByRole("status").filter({ hasText: "Wearing Flag." }).waitFor();
    const library = await api("skinLibrary");
    assert.equal(library.capes.find((c) => c.name === "Flag")?.frame_ms, 20);
  });

  it("wears a library skin with its own arm width at the services", async () => {
    const file = join(dataDir, "..", `${dataDir.split("/").pop()}-Knight.png`);
    writeFileSync(file, await picture(64, 64, "image/png"));
    try {
      await api("skinAdd", file, "Knight", "slim");
    } finally {
      removeDir(file);
    }
    await rail("Library").click();
    await rail("Skins").click();
    const view = page.locator("section.skins-view");
    const cell = view.locator(".skin-cell", { hasText: "Knight" });
    await cell.getByText("Slim").waitFor();
    await cell.getByRole("button", { name: "Wear" }).click();
    await view.getByRole("status").filter({ hasText: "Now wearing Knight." }).waitFor();
    const uploads = received().filter((r) => r.route === "skin upload");
    assert.equal(uploads.length, 1);
    assert.equal(uploads[0].variant, "slim");
    await waitFor("slim arms", async () => (await view.getByRole("radio", { name: "Slim arms" }).getAttribute("aria-checked")) === "true");
  });

  it("makes an instance for the screenshots and friends", async () => {
    const job = await api("createInstance", { name: "Views", minecraft: "1.21.4", preset: "blank", path: null });
    assert.equal(typeof job, "string");
    const made = await waitFor("the instance", async () => (await api("listInstances")).find((i) => i.name === "Views"), 120_000);
    id = made.id;
  });

  it("copies a JPEG screenshot to the clipboard as PNG", async () => {
    const folder = join(dataDir, "instances", id, "screenshots");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "older.png"), await picture(64, 36, "image/png"));
    writeFileSync(join(folder, "newer.jpg"), await picture(64, 36, "image/jpeg"));
    const now = Date.now() / 1000;
    utimesSync(join(folder, "older.png"), now - 600, now - 600);
    utimesSync(join(folder, "newer.jpg"), now - 60, now - 60);

    await rail("Shots").click();
    const view = page.locator("section.shots-view");
    const cells = view.locator("figure.cell");
    await waitFor("two screenshots", async () => (await cells.count()) === 2);
    await page.evaluate(() => navigator.clipboard.writeText("nothing yet"));
    await cells.first().getByRole("button", { name: "Copy image" }).click();
    await view.getByRole("status").filter({ hasText: "Copied to the clipboard" }).waitFor();
    const types = await page.evaluate(async () => {
      const items = await navigator.clipboard.read();
      return items.flatMap((i) => i.types);
    });
    assert.deepEqual(types, ["image/png"]);
    const head = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      const bytes = new Uint8Array(await (await item.getType("image/png")).arrayBuffer());
      return [...bytes.slice(0, 8)];
    });
    assert.deepEqual(head, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  });

  it("moves the viewer to the previous image when the last one is deleted", async () => {
    const view = page.locator("section.shots-view");
    await view.getByRole("button", { name: "Open older.png" }).click();
    const viewer = page.getByRole("dialog", { name: "older.png" });
    await viewer.waitFor();
    await viewer.getByRole("button", { name: "Delete" }).click();
    await viewer.getByRole("button", { name: "Click again to delete" }).click();
    await page.getByRole("dialog", { name: "newer.jpg" }).waitFor();
    assert.equal(await view.locator("figure.cell").count(), 1);
    await page.keyboard.press("Escape");
  });

  it("lists friends, requests and shares once the game has left an online token", async () => {
    const config = join(dataDir, "instances", id, "config", "tarnwick");
    mkdirSync(config, { recursive: true });
    const expires = Date.now() + 7 * 24 * 3_600_000;
    writeFileSync(join(config, "online.json"), JSON.stringify({ [ACCOUNT_KEY]: { token: "e2e-online", expires } }));
    await rail("Library").click();
    await rail("Friends").click();
    const view = page.locator("section.friends-view");
    await view.getByText("1 online · 2").waitFor();
    await view.getByText("Quartz_Fox").waitFor();
    await view.getByText("Lantern's pack").waitFor();
    await view.getByLabel("Friend's Minecraft name").fill("Mossy_Step");
    await view.getByRole("button", { name: "Add friend" }).click();
    await view.getByRole("status").filter({ hasText: "Request sent to Mossy_Step." }).waitFor();
    assert.deepEqual(
      received().filter((r) => r.route === "friend request").map((r) => r.body),
      [{ name: "Mossy_Step" }],
    );
  });

  it("notes the left-out files of a shared modpack, four by name and the rest counted", async () => {
    const mods = join(dataDir, "instances", id, "mods");
    mkdirSync(mods, { recursive: true });
    for (let i = 1; i <= 6; i++) writeFileSync(join(mods, `own-mod-${i}.jar`), `not on Modrinth ${i}`);
    const view = page.locator("section.friends-view");
    const row = view.locator(".friend", { hasText: "Brisk_Otter" });
    await row.getByRole("button", { name: "Share" }).click();
    await row.getByRole("button", { name: "Send to Brisk_Otter" }).click();
    const note = await view.getByRole("status").filter({ hasText: "Shared with Brisk_Otter." }).textContent();
    assert.match(note, /^Shared with Brisk_Otter\. Not on Modrinth, left out: (own-mod-\d\.jar, ){3}own-mod-\d\.jar and 2 more\.$/);
    await shot("friends");
  });
});
