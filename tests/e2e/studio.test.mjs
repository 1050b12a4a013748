// The studio against the real back end on the test host: a new instance's
// game jar (the fake game's, with a few grey textures) gives the previews, a
// colour picked for Obsidian comes back as a tinted preview, a texture found
// by name can be styled too, and "Put in game" writes "Tarnwick Styles.zip"
// with exactly the previewed pixels into the instance and switches it on in
// its options.txt.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { decodePng } from "./png.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { readZip } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const NEWEST = "1.21.11";
const JOB_MS = 45_000;
const NAME = "Studio road";
const RED = "#ff4d4d";

const fromDataUrl = (url) => {
  assert.match(url, /^data:image\/png;base64,/);
  return decodePng(Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
};
const pixels = (png) => {
  const out = [];
  for (let y = 0; y < png.height; y++) for (let x = 0; x < png.width; x++) out.push(png.pixel(x, y));
  return out;
};

describe("the studio on the real back end", { skip: missing ?? false }, () => {
  let s, dataDir, page, id;

  const view = () => page.locator("section.studio-view");
  const thing = (label) => view().locator("aside.things button.thing", { has: page.locator("b", { hasText: new RegExp(`^${label}$`) }) });
  const detail = (label) => view().getByRole("region", { name: `${label} style` });
  const shot = async (name) =>
    writeFileSync(join(artifactDir("studio"), `${name}.png`), await page.screenshot({ animations: "disabled" }));
  const api = (method, ...args) => pageApi(page, method, ...args);
  const instanceDir = () => join(dataDir, "instances", id);

  before(async () => {
    s = await startSession("studio", { desktop: true, terms: true });
    ({ dataDir, page } = s);

    // The instance's game download puts the game jar the studio starts from.
    await api("createInstance", { name: NAME, minecraft: NEWEST, preset: "blank", path: null });
    id = (await waitFor("the new instance", async () => (await api("listInstances")).find((i) => i.name === NAME), JOB_MS)).id;
    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: `Creating ${NAME}` }) });
    await job.locator(".text", { hasText: /^Done$/ }).waitFor({ timeout: JOB_MS });
    await job.getByRole("button", { name: "Dismiss" }).click();
    assert.ok(existsSync(join(dataDir, "versions", NEWEST, `${NEWEST}.jar`)), "the game jar is in place");
  });

  after(() => endSession(s));

  it("previews the game's own texture, then the chosen colour", async () => {
    await page.locator("nav.rail button.item", { hasText: "Studio" }).click();
    const listed = thing("Obsidian").locator("img");
    await listed.waitFor();
    const own = fromDataUrl(await listed.getAttribute("src"));
    assert.deepEqual([own.width, own.height], [16, 16]);
    assert.deepEqual(own.pixel(0, 0), [200, 200, 200, 255]);
    assert.deepEqual(own.pixel(15, 15), [60, 60, 60, 255]);

    await thing("Obsidian").click();
    const panel = detail("Obsidian");
    await panel.getByRole("button", { name: `Colour ${RED}` }).click();
    const big = panel.getByRole("img", { name: "Obsidian, colour" });
    await big.waitFor();
    const tinted = fromDataUrl(await waitFor("the tinted preview", async () => (await big.getAttribute("src")) || null));
    const [light, dark] = [tinted.pixel(0, 0), tinted.pixel(15, 15)];
    for (const [r, g, b, a] of [light, dark]) {
      assert.ok(r > g && r > b, `red leads in ${[r, g, b]}`);
      assert.equal(a, 255);
    }
    assert.ok(light[0] + light[1] > dark[0] + dark[1], "the light half stays lighter");
    assert.equal(await thing("Obsidian").locator(".chosen").textContent(), "colour");

    const stored = JSON.parse(readFileSync(join(dataDir, "studio.json"), "utf8"));
    assert.deepEqual(stored, { obsidian: { kind: "own", look: "plain", colour: RED } });
    await shot("obsidian-tinted");
  });

  it("finds a game texture by name and styles it", async () => {
    await view().getByRole("textbox", { name: "Find any block or item" }).fill("diamond");
    const hit = thing("Diamond sword \\(item\\)");
    await hit.waitFor();
    const own = fromDataUrl(await hit.locator("img").getAttribute("src"));
    assert.deepEqual(own.pixel(0, 0), [180, 180, 180, 255]);
    await hit.click();
    await detail("Diamond sword (item)").getByRole("button", { name: `Colour ${RED}` }).click();
    await waitFor("the texture choice", () => {
      const stored = JSON.parse(readFileSync(join(dataDir, "studio.json"), "utf8"));
      return stored["tex:item/diamond_sword.png"] ?? null;
    });
  });

  it("puts the styles pack in the instance and switches it on", async () => {
    const options = join(instanceDir(), "options.txt");
    writeFileSync(options, 'fov:0.5\nresourcePacks:["vanilla","file/Old.zip"]\nincompatibleResourcePacks:["file/Tarnwick Styles.zip","file/Other.zip"]\n');
    const previewed = fromDataUrl(await api("studioPreview", "obsidian", { kind: "own", look: "plain", colour: RED }));

    await view().getByRole("button", { name: "Put in game" }).click();
    await view()
      .getByRole("status")
      .filter({ hasText: `Tarnwick Styles is on in ${NAME}. It loads when the game starts.` })
      .waitFor();

    const entries = readZip(readFileSync(join(instanceDir(), "resourcepacks", "Tarnwick Styles.zip")));
    assert.deepEqual(
      entries.map(([name]) => name),
      ["pack.mcmeta", "assets/minecraft/textures/block/obsidian.png", "assets/minecraft/textures/item/diamond_sword.png"],
    );
    assert.equal(JSON.parse(entries[0][1].toString("utf8")).pack.pack_format, 34);
    // The pack holds what the preview showed, pixel for pixel.
    assert.deepEqual(pixels(decodePng(entries[1][1])), pixels(previewed));
    const [r, g] = decodePng(entries[2][1]).pixel(0, 0);
    assert.ok(r > g, "the sword is tinted too");

    assert.equal(
      readFileSync(options, "utf8"),
      'fov:0.5\nresourcePacks:["vanilla","file/Old.zip","file/Tarnwick Styles.zip"]\nincompatibleResourcePacks:["file/Other.zip"]\n',
    );
    await shot("put-in-game");
  });
});
