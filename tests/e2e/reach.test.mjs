// What stays in reach and in sight, against the test host: in short windows
// (a 1280 by 800 window at 200 %, and 800 by 600) every rail item is inside
// the window and clear of the account button, and the instance header keeps
// the whole name with no line of facts ending in "•"; a refused update
// install is said under the button pressed; a job card at 1280 by 800 moves
// nothing of the page; a context menu opens inside a landmark; and a folder
// pack goes in through the Files tab's folder chooser.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { repo, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const JOB_MS = 60_000;
const NAME = "Walk Along The Winding River Road";
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const card = (page, name) => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(name) }) });
const rail = (page, label) => page.locator("nav.rail button.item", { hasText: label });
const AXE = readFileSync(createRequire(join(repo, "app/web/package.json")).resolve("axe-core/axe.min.js"), "utf8");

async function makeInstance(page, name) {
  await pageApi(page, "createInstance", { name, minecraft: "1.21.4", preset: "blank", path: null });
  const made = await waitFor("the new instance", async () => (await pageApi(page, "listInstances")).find((i) => i.name === name), JOB_MS);
  await card(page, name).waitFor({ timeout: JOB_MS });
  return made.id;
}

// Each rail item whose box is not wholly inside the window, inside the
// rail's own list (not scrolled out of it) and clear of the account button.
const railOutOfReach = (page) =>
  page.evaluate(() => {
    const inside = (a, b) => a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5 && a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
    const meets = (a, b) => a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;
    const window_ = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const list = document.querySelector("nav.rail .items").getBoundingClientRect();
    const me = document.querySelector("nav.rail button.me").getBoundingClientRect();
    return [...document.querySelectorAll("nav.rail button.item")]
      .map((b) => [b.textContent.trim(), b.getBoundingClientRect()])
      .filter(([, r]) => !inside(r, window_) || !inside(r, list) || meets(r, me))
      .map(([name, r]) => `${name} at ${Math.round(r.top)}..${Math.round(r.bottom)}`);
  });

// The header's name cut short, and each "•" shown at the end of a line of
// facts (the next fact's text starting on a lower line).
const headerFaults = (page) =>
  page.evaluate(() => {
    const faults = [];
    const name = document.querySelector(".instance-page h1");
    if (name.scrollWidth > name.clientWidth + 1 || getComputedStyle(name).textOverflow === "ellipsis") faults.push("the name is cut");
    const facts = document.querySelector('.instance-page [aria-label="About this instance"]');
    const box = facts.getBoundingClientRect();
    const walker = document.createTreeWalker(facts, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent.trim() ? 1 : 3) });
    const texts = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(n);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      texts.push({ text: n.textContent.trim(), first: rects[0], last: rects.at(-1) });
    }
    texts.forEach((t, i) => {
      if (t.text !== "•" || !t.last || t.last.left < box.left - 0.5) return;
      const next = texts[i + 1];
      if (!next || next.first.top > t.last.top + 2) faults.push(`a line ends in "•" before "${next?.text ?? "nothing"}"`);
    });
    return faults;
  });

for (const viewport of [
  { width: 640, height: 400 },
  { width: 800, height: 600 },
]) {
  describe(`the page at ${viewport.width} by ${viewport.height}`, { skip: missing ?? false }, () => {
    let s, page;

    before(async () => {
      s = await startSession(`reach-${viewport.width}`, { viewport, terms: true });
      page = s.page;
      await makeInstance(page, NAME);
    });
    after(() => endSession(s));

    it("shows every rail item inside the window and clear of the account button, and each one opens its view", async () => {
      assert.deepEqual(await railOutOfReach(page), []);
      await rail(page, "Settings").click();
      await page.locator("nav.rail button.item[aria-current=page]", { hasText: "Settings" }).waitFor();
      await rail(page, "Library").click();
    });

    it("keeps the instance's name whole and no line of its facts ends in a dot", async () => {
      await card(page, NAME).getByRole("link", { name: `Open ${NAME}` }).click();
      await page.locator(".instance-page h1").waitFor();
      assert.deepEqual(await headerFaults(page), []);
      await page.getByRole("button", { name: "Library" }).first().click();
    });
  });
}

describe("a refused update install", { skip: missing ?? false }, () => {
  let s, page;

  before(async () => {
    s = await startSession("reach-update", { terms: true });
    page = s.page;
    // The check's answer is staged (the test host's update feed has no
    // release); the install then asks the feed for real and is refused.
    await page.route(/\/ipc\/check_update(\?|$)/, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ current: "1.0.5", version: "9.9.9", notes: null, channel: "stable" }) }),
    );
  });
  after(() => endSession(s));

  it("is said under Install, in view, and not at the foot of Settings", async () => {
    await rail(page, "Settings").click();
    const check = page.getByRole("button", { name: "Check now" });
    await check.scrollIntoViewIfNeeded();
    await check.click();
    const install = page.getByRole("button", { name: "Install 9.9.9" });
    await install.waitFor();
    await install.click();
    const settings = page.locator("main");
    const note = settings.locator('[role="alert"]').filter({ hasText: "update" });
    await note.first().waitFor({ timeout: JOB_MS });
    assert.equal(await note.count(), 1, "told once");
    const [button, said] = [await install.boundingBox(), await note.first().boundingBox()];
    assert.ok(said.y >= button.y + button.height - 1 && said.y - (button.y + button.height) < 60, `the note is ${Math.round(said.y - button.y)} px below the button`);
    assert.ok(said.y + said.height <= (await settings.boundingBox()).y + (await settings.boundingBox()).height, "in view without scrolling");
  });
});

describe("a job card at 1280 by 800", { skip: missing ?? false }, () => {
  let s, page;

  before(async () => {
    s = await startSession("reach-jobs", { terms: true });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("moves nothing of the instance page when it shows", async () => {
    await card(page, NAME).getByRole("link", { name: `Open ${NAME}` }).click();
    await page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name: "Content" }).click();
    const places = async () => ({
      play: (await page.locator(".instance-page .head .actions").boundingBox()).x,
      // The tab's tool row's own buttons (an empty tab offers Add content again further down).
      files: await page.getByRole("button", { name: "Add files" }).first().boundingBox(),
      content: await page.getByRole("button", { name: "Add content" }).first().boundingBox(),
    });
    // The instance's own creation card has gone: the page stands as it does
    // with no job.
    await waitFor("no job cards", async () => (await page.locator(".jobs .job").count()) === 0, JOB_MS);
    const before_ = await places();
    // A version the game's list does not have fails at once; its card stays.
    await pageApi(page, "createInstance", { name: "Fails", minecraft: "0.0.0-none", preset: "blank", path: null }).catch(() => {});
    await page.locator(".jobs .job.bad").waitFor({ timeout: JOB_MS });
    const now = await places();
    assert.equal(now.play, before_.play, "Play stays where it was");
    assert.deepEqual([now.files.x, now.files.y, now.content.y], [before_.files.x, before_.files.y, before_.content.y], "the buttons stay on their line");
  });
});

describe("a context menu", { skip: missing ?? false }, () => {
  let s, page;

  before(async () => {
    s = await startSession("reach-menu", { terms: true, onContext: (context) => context.addInitScript({ content: AXE }) });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("opens inside a landmark", async () => {
    await card(page, NAME).locator(".body").click({ button: "right" });
    await page.getByRole("menu").waitFor();
    const outside = await page.evaluate(async () => {
      const result = await window.axe.run(document, { runOnly: { type: "rule", values: ["region"] }, resultTypes: ["violations"] });
      const ofMenu = (n) => document.querySelector(n.target[0])?.matches(".ctx-layer, .ctx-layer *");
      return result.violations.flatMap((v) => v.nodes.filter(ofMenu).map((n) => n.target.join(" ")));
    });
    assert.deepEqual(outside, []);
    await page.keyboard.press("Escape");
  });
});

describe("a folder pack from the Files tab", { skip: missing ?? false }, () => {
  let s, page, id;

  before(async () => {
    s = await startSession("reach-folder", { terms: true, folders: ["scratch"] });
    page = s.page;
    id = await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("goes into resourcepacks through the folder chooser", async () => {
    const pack = join(s.scratch, "Crisp Pack");
    mkdirSync(pack);
    writeFileSync(join(pack, "pack.mcmeta"), JSON.stringify({ pack: { pack_format: 46, description: "Crisp" } }));
    await card(page, NAME).getByRole("link", { name: `Open ${NAME}` }).click();
    await page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name: "Files" }).click();
    await page.getByRole("button", { name: /^Resource packs/ }).click();
    await page.evaluate((answer) => window.__TW_HOST__.invoke("__test.queue_dialog", { answer }), pack);
    await page.getByRole("button", { name: "Add a folder" }).click();
    await waitFor("the pack in resourcepacks", () => existsSync(join(s.dataDir, "instances", id, "resourcepacks", "Crisp Pack", "pack.mcmeta")), JOB_MS);
  });
});
