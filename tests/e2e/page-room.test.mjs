// What a player sees of the page's room and its words, against the test host
// in a small window: at 800 by 600 a mod's name gets the content table's
// room and the music search shows its whole placeholder; the search field
// and the Sort select wear the 2 px focus ring buttons wear; jars copied into
// the mods folder by hand count as soon as the player comes back to the
// page; and a job whose files fail at its very end still says how many.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { fabricJar } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const JOB_MS = 60_000;
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const card = (page, name) => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(name) }) });
const rail = (page, label) => page.locator("nav.rail button.item", { hasText: label });

async function makeInstance(page, name) {
  await pageApi(page, "createInstance", { name, minecraft: "1.21.4", preset: "blank", path: null });
  const made = await waitFor("the new instance", async () => (await pageApi(page, "listInstances")).find((i) => i.name === name), JOB_MS);
  await card(page, name).waitFor({ timeout: JOB_MS });
  return made.id;
}

// The player leaves the window and comes back to it.
const comeBack = (page) =>
  page.evaluate(() => {
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
  });

describe("the page at 800 by 600", { skip: missing ?? false }, () => {
  let s, page, id;
  const NAME = "Small window";
  const LONG = "Remarkably Long Mod Name Of Many Words";

  before(async () => {
    s = await startSession("room", { viewport: { width: 800, height: 600 }, terms: true });
    page = s.page;
    id = await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("counts jars copied into the mods folder by hand once the player comes back, on the card and on the page", async () => {
    const mods = join(s.dataDir, "instances", id, "mods");
    // A Blank instance has no mods folder until the game makes one.
    mkdirSync(mods, { recursive: true });
    writeFileSync(join(mods, "long-mod-1.0.0.jar"), fabricJar("longmod", "1.0.0", LONG));
    writeFileSync(join(mods, "other-mod-2.1.jar"), fabricJar("othermod", "2.1", "Other"));
    const facts = card(page, NAME).locator(".facts");
    assert.match(await facts.textContent(), / · 0 mods$/, "nothing has read the folder yet");
    await comeBack(page);
    await card(page, NAME).locator(".facts", { hasText: / · 2 mods$/ }).waitFor();

    await card(page, NAME).getByRole("link", { name: `Open ${NAME}` }).click();
    await page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name: "Content" }).click();
    const table = page.getByRole("table", { name: "Installed content" });
    await table.getByText(exact(LONG)).waitFor();
    writeFileSync(join(mods, "third-mod-3.0.jar"), fabricJar("thirdmod", "3.0", "Third"));
    await comeBack(page);
    await table.getByText(exact("Third")).waitFor();
    await page.locator('.instance-page [aria-label="About this instance"]').getByText(exact("3 mods")).waitFor();
  });

  it("gives a mod's name the table's room, Version and Size only what they hold", async () => {
    const table = page.getByRole("table", { name: "Installed content" });
    const row = table.getByRole("row").filter({ hasText: LONG });
    const title = row.locator(".title");
    const [cut, nameBox, versionBox, sizeBox] = [
      await title.evaluate((el) => el.scrollWidth > el.clientWidth),
      await row.getByRole("cell").nth(0).boundingBox(),
      await row.getByRole("cell").nth(1).boundingBox(),
      await row.getByRole("cell").nth(2).boundingBox(),
    ];
    assert.equal(cut, false, `"${LONG}" is shown whole`);
    assert.ok(nameBox.width > 3 * (versionBox.width + sizeBox.width), `name ${nameBox.width} px, version ${versionBox.width} px, size ${sizeBox.width} px`);
  });

  it("shows the music search's whole placeholder", async () => {
    await rail(page, "Music").click();
    const field = page.getByRole("searchbox", { name: "Search your music and Spotify" });
    await field.waitFor();
    const { room, text } = await field.evaluate((el) => {
      const style = getComputedStyle(el);
      const context = document.createElement("canvas").getContext("2d");
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return {
        room: el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
        text: context.measureText(el.placeholder).width,
      };
    });
    assert.ok(text <= room, `the placeholder needs ${Math.ceil(text)} px and has ${room} px`);
  });

  it("rings the search field and the Sort select as it rings a button", async () => {
    await rail(page, "Library").click();
    const ring = (locator) =>
      locator.evaluate((el) => {
        const style = getComputedStyle(el);
        return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
      });
    const search = page.getByRole("searchbox", { name: "Search instances" });
    await search.focus();
    const searchRing = await ring(search);
    await page.keyboard.press("Tab");
    const sort = page.getByRole("combobox", { name: "Sort" });
    assert.equal(await sort.evaluate((el) => el === document.activeElement), true, "Tab reaches Sort");
    const sortRing = await ring(sort);
    await page.keyboard.press("Tab");
    const button = page.getByRole("button", { name: "New instance" });
    assert.equal(await button.evaluate((el) => el === document.activeElement), true, "Tab reaches New instance");
    const buttonRing = await ring(button);
    assert.match(buttonRing, /^solid 2px /);
    assert.deepEqual([searchRing, sortRing], [buttonRing, buttonRing]);
  });
});

describe("the export dialog at 800 by 600", { skip: missing ?? false }, () => {
  let s, page;
  const NAME = "Still dialog";

  before(async () => {
    s = await startSession("room-export", { viewport: { width: 800, height: 600 }, terms: true });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("keeps the format cards and Choose where to save still when the format changes", async () => {
    await card(page, NAME).locator(".body").click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: "Export…" }).click();
    const dialog = page.getByRole("dialog", { name: `Export ${NAME}` });
    await dialog.waitFor();
    // Its opening rise is over before anything is measured.
    await dialog.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    const places = async () => ({
      formats: (await dialog.locator(".formats").boundingBox()).y,
      save: (await dialog.getByRole("button", { name: "Choose where to save" }).boundingBox()).y,
    });
    // Pressed where they are: a pointer does not scroll the dialog first.
    await dialog.locator('[data-format="mrpack"]').dispatchEvent("click");
    await dialog.locator('[data-format="mrpack"][aria-checked="true"]').waitFor();
    const first = await places();
    for (const format of ["multimc", "zip", "curseforge", "tarnwick"]) {
      await dialog.locator(`[data-format="${format}"]`).dispatchEvent("click");
      await dialog.locator(`[data-format="${format}"][aria-checked="true"]`).waitFor();
      assert.deepEqual(await places(), first, `nothing moved for ${format}`);
    }
  });
});

describe("failed job cards at 800 by 600", { skip: missing ?? false }, () => {
  let s, page;

  before(async () => {
    s = await startSession("room-jobs", { viewport: { width: 800, height: 600 }, terms: true });
    page = s.page;
    await makeInstance(page, "Beside the cards");
  });
  after(() => endSession(s));

  it("leaves the library its height beside two failed cards, with a row of instance cards in view", async () => {
    // A version the game's list does not have fails at once, card and all.
    for (const name of ["First failure", "Second failure"])
      await pageApi(page, "createInstance", { name, minecraft: "0.0.0-none", preset: "blank", path: null }).catch(() => {});
    await waitFor("two failed cards", async () => (await page.locator(".jobs .job.bad").count()) === 2, JOB_MS);
    const main = await page.locator("main").boundingBox();
    assert.ok(main.height > 450, `the view keeps its height: ${main.height} px`);
    const shown = await card(page, "Beside the cards").boundingBox();
    assert.ok(shown && shown.y + shown.height <= main.y + main.height, "an instance card is wholly in view");
    const cards = await page.locator(".jobs").boundingBox();
    assert.ok(shown.x + shown.width <= cards.x, "beside the job cards, not under them");
  });
});

describe("a job whose files fail at its end", { skip: missing ?? false }, () => {
  let s, page;

  before(async () => {
    // Every asset answers with a failure and nothing holds the job: the
    // failures come in the batch's last moments and the job ends at once.
    s = await startSession("failed-at-end", { env: { FAKE_CUT_FILES: "/assets/" }, terms: true });
    page = s.page;
  });
  after(() => endSession(s));

  it("says on the finished card how many files failed", async () => {
    const NAME = "Late failures";
    await pageApi(page, "createInstance", { name: NAME, minecraft: "1.21.4", preset: "blank", path: null });
    const failed = page.locator(".jobs .job.bad", { has: page.locator(".label", { hasText: exact(`Creating ${NAME}`) }) });
    await failed.waitFor({ timeout: JOB_MS });
    assert.match(await failed.locator(".failures").textContent(), /^[1-9]\d* files? failed$/);
  });
});
