// The page's main road in headless Chromium against the test host, from a
// fresh data directory, driven only through what a user sees and presses:
// a new user accepts the terms, creates a Blank instance, changes its memory,
// sees the settings sheet and the performance tab laid out in a 1280 by 800
// window, plays, watches and stops it, duplicates and deletes it (to the
// desktop trash); on a second start signs in while the skin texture cannot be
// reached; and, on a third, changes the theme and signs in. Screenshots of
// the main screens go to the artifacts folder.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { decodePng } from "./png.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const NEWEST = "1.21.11";
const LOADER = "0.19.5";
const NAME = `Fabric ${NEWEST}`;
const JOB_MS = 45_000;
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

// One launcher start: the test host with its own desktop folders (trash,
// sealing key); `env` adds to the host's environment.
const startRoad = (prefix, env = {}) =>
  startSession(prefix, {
    desktop: true,
    env,
    // Every text the big play control's status showed, even for one frame.
    onContext: (context) =>
      context.addInitScript(() => {
        window.__twStages = [];
        new MutationObserver(() => {
          const text = document.querySelector(".play-control.big .live .stage")?.textContent?.trim();
          if (text && window.__twStages.at(-1) !== text) window.__twStages.push(text);
        }).observe(document, { subtree: true, childList: true, characterData: true });
      }),
  });

async function acceptTerms(page) {
  const terms = page.locator('dialog[aria-labelledby="terms-title"]');
  await terms.waitFor({ state: "visible" });
  assert.equal(await terms.locator("h2").textContent(), "Before you start");
  await terms.getByRole("button", { name: "Accept and continue" }).click();
  await terms.waitFor({ state: "hidden" });
}

const shot = async (page, name) =>
  writeFileSync(join(artifactDir("main-road"), `${name}.png`), await page.screenshot({ animations: "disabled" }));

describe("main road: a new user's first instance", { skip: missing ?? false }, () => {
  let s, page, id;
  const rail = (label) => page.locator("nav.rail button.item", { hasText: label });
  const card = (name) =>
    page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(name) }) });
  const statusBar = () => page.getByRole("region", { name: "Game status" });
  const bigControl = () => page.locator(".play-control.big");
  // The page's own tab bar (the Content tab has tabs of its own).
  const pageTabs = () => page.locator(".instance-page > .tabs[role=tablist]");
  const instanceDir = () => join(s.dataDir, "instances", id);
  const meta = () => JSON.parse(readFileSync(join(instanceDir(), "tarnwick.json"), "utf8"));
  const openMenu = async (name) => {
    await card(name).locator(".body").click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor({ state: "visible" });
    return menu;
  };

  before(async () => {
    s = await startRoad("road");
    page = s.page;
  });
  after(() => endSession(s));

  it("accepts the terms and shows the empty library", async () => {
    await acceptTerms(page);
    assert.equal(await rail("Library").getAttribute("aria-current"), "page");
    const library = page.locator("section.library");
    await library.getByRole("heading", { name: "Make your first instance" }).waitFor();
    await library
      .getByText(
        "Optimized sets up Fabric with Sodium, Lithium and three more performance mods from Modrinth. It takes about a minute on a fast connection.",
      )
      .waitFor();
    assert.equal(await library.locator("h1").textContent(), "Library");
    assert.equal(await library.locator(".count").count(), 0, "no instance count without instances");
    assert.equal(await page.getByPlaceholder("Search instances").count(), 0, "no search without instances");
    await shot(page, "library-empty");
  });

  it("creates a Blank instance of the newest version from the new-instance dialog", async () => {
    await page.locator("section.library .empty").getByRole("button", { name: "New instance" }).click();
    const dialog = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "New instance" }) });
    await dialog.waitFor();
    await dialog.getByText("Create a new instance, or bring in one you already have.").waitFor();
    for (const title of ["Create", "Install modpack", "Import from file", "From other launchers"])
      await dialog.locator(".way-title", { hasText: exact(title) }).waitFor();
    await shot(page, "new-instance-start");

    await dialog.locator('[data-way="create"]').click();
    const create = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "Create an instance" }) });
    await create.waitFor();
    const version = create.getByLabel("Minecraft");
    // The fake manifest's releases, newest first, once the list has arrived.
    await waitFor("the version list", async () => (await version.locator("option").count()) === 3);
    assert.deepEqual(await version.locator("option").allTextContents(), [NEWEST, "1.21.4", "1.21"]);
    assert.equal(await version.inputValue(), NEWEST);
    const name = create.getByLabel("Name");
    assert.equal(await name.inputValue(), `Optimized ${NEWEST}`);
    const blank = create.getByRole("radio", { name: /^Blank/ });
    await blank.click();
    assert.equal(await blank.getAttribute("aria-checked"), "true");
    assert.equal(await create.getByRole("radio", { name: /^Optimized/ }).getAttribute("aria-checked"), "false");
    await create.getByText("Fabric only. Add the mods you want afterwards.").waitFor();
    // Until the user types, the name follows the preset.
    assert.equal(await name.inputValue(), NAME);
    await shot(page, "new-instance-create");

    await create.getByRole("button", { name: "Create instance" }).click();
    await create.waitFor({ state: "hidden" });

    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact(`Creating ${NAME}`) }) });
    await job.waitFor({ state: "visible" });
    await job.locator(".text").waitFor({ timeout: JOB_MS });
    assert.equal(await job.locator(".text").textContent(), "Done", "the job ended well");

    const c = card(NAME);
    await c.waitFor();
    id = await c.getAttribute("data-id");
    assert.ok(id, "the card names its instance");
    assert.match(await c.locator(".facts").textContent(), new RegExp(`^${NEWEST.replaceAll(".", "\\.")} · Fabric ${LOADER.replaceAll(".", "\\.")} · \\d+ mods?$`));
    assert.equal(await c.locator(".state .line").textContent(), "Ready");
    assert.equal((await c.locator(".state .sub").textContent()).trim(), "Never played");
    await c.getByRole("button", { name: "Play" }).waitFor();
    assert.equal(await page.locator("section.library .count").textContent(), "1 instance");
    assert.equal(JSON.parse(readFileSync(join(instanceDir(), "instance.json"), "utf8")).minecraft, NEWEST);
  });

  it("opens the instance page and saves a new memory size from its settings", async () => {
    await card(NAME).getByRole("link", { name: `Open ${NAME}` }).click();
    const header = page.locator(".instance-page header.head");
    await header.getByRole("heading", { name: exact(NAME) }).waitFor();
    const facts = page.getByLabel("About this instance");
    assert.match(await facts.innerText(), new RegExp(`Minecraft ${NEWEST.replaceAll(".", "\\.")}`));
    assert.match(await facts.innerText(), new RegExp(`Fabric ${LOADER.replaceAll(".", "\\.")}`));
    assert.match(await facts.innerText(), /Never played/);
    assert.equal(
      await pageTabs().getByRole("tab", { selected: true }).textContent().then((t) => t.trim()),
      "Content",
      "a card opens the Content tab",
    );
    assert.deepEqual(
      (await pageTabs().getByRole("tab").allTextContents()).map((t) => t.trim()),
      ["Content", "Files", "Performance", "Logs"],
    );
    await shot(page, "instance-page");

    const gear = page.getByRole("button", { name: "Instance settings" });
    await waitFor("the instance record", () => gear.isEnabled());
    await gear.click();
    const sheet = page.getByRole("dialog", { name: `${NAME} settings` });
    await sheet.waitFor();
    await sheet.getByText(`${NAME} › Settings`).waitFor();
    await sheet.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "Java and memory" }).click();
    const memory = sheet.getByRole("slider", { name: "Memory in gigabytes" });
    await memory.waitFor();
    const before = meta().memory_mb;
    assert.equal(await memory.inputValue(), String(Math.round(before / 1024)));
    const next = before === 6144 ? 8 : 6;
    await memory.fill(String(next));
    await sheet.getByText(`${next} GB`, { exact: true }).waitFor();
    await waitFor("memory_mb in tarnwick.json", () => meta().memory_mb === next * 1024);
    // The sheet shows what was stored once the record comes back.
    assert.equal(await memory.inputValue(), String(next));
    await sheet.getByRole("button", { name: "Close" }).click();
    await sheet.waitFor({ state: "hidden" });
  });

  it("shows the settings sheet's Copy row without scrolling at 1280 by 800", async () => {
    const gear = page.getByRole("button", { name: "Instance settings" });
    await waitFor("the instance record", () => gear.isEnabled());
    await gear.click();
    const sheet = page.getByRole("dialog", { name: `${NAME} settings` });
    await sheet.waitFor();
    await sheet.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "General" }).click();
    await sheet.getByRole("button", { name: "Copy", exact: true }).waitFor();
    await page.waitForFunction(() => document.querySelector("dialog.sheet")?.getAnimations().length === 0);
    await shot(page, "instance-settings-general");
    const seen = await page.evaluate(() => {
      const pane = document.querySelector("dialog.sheet .page");
      const copy = [...pane.querySelectorAll("button")].find((b) => b.textContent.trim() === "Copy");
      const box = (el) => el.getBoundingClientRect();
      return { scrollTop: pane.scrollTop, pane: box(pane), row: box(copy.parentElement), sheet: box(pane.closest("dialog")) };
    });
    assert.equal(seen.scrollTop, 0);
    assert.ok(seen.row.top >= seen.pane.top && seen.row.bottom <= seen.pane.bottom, `the Copy row ${JSON.stringify(seen.row)} lies in ${JSON.stringify(seen.pane)}`);
    assert.ok(seen.sheet.bottom <= 800 && seen.sheet.top >= 0, "the sheet fits the window");
    await sheet.getByRole("button", { name: "Close" }).click();
    await sheet.waitFor({ state: "hidden" });
  });

  it("lays the performance tab's preset cards across the panel with their Apply actions in line", async () => {
    await pageTabs().getByRole("tab", { name: "Performance" }).click();
    const presets = page.getByRole("radiogroup", { name: "Graphics preset" });
    await presets.getByRole("radio").nth(3).waitFor();
    await shot(page, "instance-performance");
    const seen = await page.evaluate(() => {
      const group = document.querySelector('[role="radiogroup"][aria-label="Graphics preset"]');
      const panel = group.closest(".panel");
      const pad = parseFloat(getComputedStyle(panel).paddingLeft) + parseFloat(getComputedStyle(panel).paddingRight);
      return {
        inner: panel.clientWidth - pad,
        cards: [...group.querySelectorAll('[role="radio"]')].map((c) => {
          const r = c.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top };
        }),
        group: group.getBoundingClientRect(),
        actions: [...group.querySelectorAll(".action")].map((a) => a.getBoundingClientRect().bottom),
        words: [...group.querySelectorAll(".action")].map((a) => a.textContent.trim()),
      };
    });
    assert.equal(seen.cards.length, 4);
    // One row of four cards that fills the panel from edge to edge.
    assert.ok(seen.cards.every((c) => Math.abs(c.top - seen.cards[0].top) < 1), "the cards share a row");
    assert.ok(Math.abs(seen.cards[0].left - seen.group.left) < 1, "the first card starts at the panel's edge");
    assert.ok(Math.abs(seen.cards[3].right - seen.group.right) < 1, `the last card ends at the panel's edge: ${JSON.stringify(seen)}`);
    assert.ok(Math.abs(seen.group.width - seen.inner) < 1, `the cards take the panel's width: ${seen.group.width} of ${seen.inner}`);
    assert.ok(seen.actions.every((b) => Math.abs(b - seen.actions[0]) < 1), `the actions line up: ${JSON.stringify(seen.actions)}`);
    assert.ok(seen.words.every((w) => w === "Apply" || w === "Apply again"), JSON.stringify(seen.words));
    await pageTabs().getByRole("tab", { name: "Content" }).click();
  });

  it("plays: the page's play control goes from starting to running, the status bar stays away", async () => {
    await bigControl().getByRole("button", { name: "Play" }).click();
    const status = bigControl().getByRole("status");
    await status.waitFor();
    await status.locator(".stage", { hasText: exact("Running") }).waitFor({ timeout: JOB_MS });
    const seen = await page.evaluate(() => window.__twStages);
    assert.equal(seen[0], "Checking files", `the stages shown: ${JSON.stringify(seen)}`);
    assert.equal(seen.at(-1), "Running");
    await bigControl().getByRole("button", { name: "Stop the game" }).waitFor();
    assert.match(await page.getByLabel("About this instance").innerText(), /Playing now/);
    assert.equal(await statusBar().locator(".bar").count(), 0, "the open page's own run is not in the status bar");
    await page.locator("nav.rail button.running[title='Game running']").waitFor();
  });

  it("shows the running game in the status bar and on its card back in the library", async () => {
    await page.locator(".instance-page").getByRole("button", { name: "Library" }).click();
    const bar = statusBar().locator(".bar");
    await bar.waitFor();
    assert.equal(await bar.locator(".name").textContent(), NAME);
    assert.equal(await bar.locator(".doing").textContent(), "Running");
    const phases = bar.locator(".phases li");
    assert.deepEqual(
      (await phases.locator("span:first-child").allTextContents()).map((t) => t.trim()),
      ["Java", "Fabric", "Minecraft", "Resources", "Title screen"],
    );
    assert.match(await phases.nth(0).locator(".num").textContent(), /^\d+\.\d s$/, "Java's mark has its time");
    assert.match(await phases.nth(0).getAttribute("class"), /\bon\b/, "Java's stage is reached");
    assert.doesNotMatch(await phases.nth(4).getAttribute("class"), /\bon\b/);
    assert.equal(await phases.nth(4).locator(".num").textContent(), "–");
    await bar.getByRole("button", { name: "Log" }).waitFor();

    const c = card(NAME);
    assert.equal(await c.locator(".state .line").textContent(), "Playing now");
    assert.match(await c.getAttribute("class"), /\blive\b/);
    assert.equal(await c.getByRole("status").locator(".stage").textContent(), "Running");
    await c.getByRole("button", { name: "Stop the game" }).waitFor();
  });

  it("stops the game: the card is ready again and the page shows the last launch", async () => {
    await statusBar().locator(".bar").getByRole("button", { name: "Stop" }).click();
    // A game stopped by the user leaves no failure to show.
    await statusBar().locator(".bar").waitFor({ state: "detached", timeout: JOB_MS });
    const c = card(NAME);
    await c.getByRole("button", { name: "Play" }).waitFor();
    assert.equal(await c.locator(".state .line").textContent(), "Ready", "stopped by the user is no crash");
    await waitFor("the last-played time", async () => (await c.locator(".state .sub").textContent()).includes("just now"));
    assert.equal(await page.locator("nav.rail button.running").count(), 0);

    await c.getByRole("link", { name: `Open ${NAME}` }).click();
    await page.locator(".instance-page header.head").getByRole("heading", { name: exact(NAME) }).waitFor();
    await bigControl().getByRole("button", { name: "Play" }).waitFor();
    assert.match(await page.getByLabel("About this instance").innerText(), /Last played just now/);
    const timing = page.getByRole("region", { name: "Launch timing" });
    const route = timing.getByRole("list", { name: "Last launch" });
    await route.waitFor();
    const steps = route.getByRole("listitem");
    assert.deepEqual(
      (await steps.locator(".label").allTextContents()).map((t) => t.trim()),
      ["Java", "Fabric", "Minecraft", "Resources", "Title screen"],
    );
    assert.match(await steps.nth(0).locator(".time").textContent(), /^\d+\.\d s$/, "the last launch's Java time");
    assert.equal(await steps.nth(4).locator(".time").textContent(), "–");
    await page.locator(".instance-page").getByRole("button", { name: "Library" }).click();
  });

  it(
    "offers the instance actions in its card's context menu",
    async () => {
      const menu = await openMenu(NAME);
      try {
        assert.deepEqual(
          (await menu.getByRole("menuitem").allTextContents()).map((t) => t.trim()),
          ["Play", "Add to favorites", "Add content", "View instance", "Duplicate instance", "Open folder", "Copy path", "Export…", "Edit icon", "Delete"],
        );
      } finally {
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
      }
    },
  );

  it("duplicates the instance from its card's context menu", async () => {
    const menu = await openMenu(NAME);
    await menu.getByRole("menuitem", { name: "Duplicate instance" }).click();
    await menu.waitFor({ state: "detached" });
    await card(NAME).getByRole("status").filter({ hasText: `Copied as “${NAME} copy”` }).waitFor({ timeout: JOB_MS });
    const copy = card(`${NAME} copy`);
    await copy.waitFor();
    assert.notEqual(await copy.getAttribute("data-id"), id);
    assert.equal(await copy.locator(".state .line").textContent(), "Ready");
    assert.equal(await page.locator("section.library .count").textContent(), "2 instances");
  });

  it("shows three instances in the library", async () => {
    // The third one through the command, the dialog has had its turn.
    const job = await pageApi(page, "createInstance", { name: "Third road", minecraft: "1.21.4", preset: "blank", path: null });
    assert.equal(typeof job, "string");
    await card("Third road").waitFor({ timeout: JOB_MS });
    assert.equal(await page.locator("section.library .count").textContent(), "3 instances");
    // The finished job card dismissed, so that it does not cover the cards.
    const done = page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact("Creating Third road") }) });
    await done.locator(".text", { hasText: exact("Done") }).waitFor();
    await done.getByRole("button", { name: "Dismiss" }).click();
    await done.waitFor({ state: "detached" });
    await shot(page, "library-three");
  });

  it("deletes the instance from its card's context menu into the desktop trash", async () => {
    const menu = await openMenu(NAME);
    await menu.getByRole("menuitem", { name: "Delete" }).click();
    const confirm = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: `Delete ${NAME}?` }) });
    await confirm.waitFor();
    await confirm
      .getByText(
        "The instance folder goes to the Trash with its worlds, screenshots, mods and settings. Restore it from there if you change your mind.",
      )
      .waitFor();
    await confirm.getByRole("button", { name: "Keep it" }).waitFor();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await confirm.waitFor({ state: "hidden" });
    await card(NAME).waitFor({ state: "detached" });
    await card(`${NAME} copy`).waitFor();
    assert.equal(await page.locator("section.library .count").textContent(), "2 instances");

    assert.equal(existsSync(instanceDir()), false, "the folder left the instances");
    const trash = join(s.xdgData, "Trash");
    const files = readdirSync(join(trash, "files"));
    assert.deepEqual(files, [id]);
    const moved = JSON.parse(readFileSync(join(trash, "files", id, "tarnwick.json"), "utf8"));
    assert.equal(moved.memory_mb % 1024, 0, "the record went along with its settings");
    const info = readFileSync(join(trash, "info", `${id}.trashinfo`), "utf8");
    assert.match(info, /^\[Trash Info\]\n/);
    const path = /^Path=(.*)$/m.exec(info)?.[1];
    assert.equal(decodeURIComponent(path ?? ""), instanceDir());
    assert.match(info, /^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/m);
  });
});

describe("main road: signing in while the skin texture cannot be reached", { skip: missing ?? false }, () => {
  let s, page;
  const asked = [];

  before(async () => {
    // The profile's skin lies on the game's texture host, which the page may
    // load from; here it cannot be reached: every request for it fails as a
    // refused connection before it leaves the browser, and each is counted.
    s = await startRoad("textures", { FAKE_SKIN_URL: "http://textures.minecraft.net/texture/e2e0unreachable" });
    page = s.page;
    await s.context.route("https://textures.minecraft.net/**", (route) => {
      asked.push(route.request().url());
      return route.abort("connectionrefused");
    });
    await acceptTerms(page);
  });
  after(() => endSession(s));

  it("shows the head's letter and asks for the texture once", async () => {
    const me = page.getByRole("button", { name: "Switch account" });
    assert.equal(await me.getAttribute("title"), "Sign in with Microsoft");
    await me.click();
    const menu = page.getByRole("menu", { name: "Accounts" });
    await menu.getByRole("menuitem", { name: "Add Microsoft account" }).click();
    await menu.waitFor({ state: "detached" });
    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact("Signing in with Microsoft") }) });
    await job.locator(".text").waitFor({ timeout: JOB_MS });
    assert.equal(await job.locator(".text").textContent(), "Done", "the sign-in ended well");
    await waitFor("the rail's account", async () => (await me.getAttribute("title")) === "Playing as Alex");

    const head = me.locator(".head");
    await head.locator(".letter", { hasText: exact("A") }).waitFor();
    await waitFor("the texture request", () => asked.length > 0);
    // Long enough for a head that retries to ask hundreds of times.
    await page.waitForTimeout(3_000);
    assert.deepEqual(asked, ["https://textures.minecraft.net/texture/e2e0unreachable"], "one request for the one head shown");
    assert.equal(await head.locator("canvas").count(), 0);
    assert.equal(await head.locator(".letter").textContent(), "A");
    await shot(page, "library-head-letter");
  });
});

describe("main road: theme and sign-in in the settings", { skip: missing ?? false }, () => {
  let s, page;
  const settings = () => JSON.parse(readFileSync(join(s.dataDir, "settings.json"), "utf8"));
  const themeCard = (label) => page.getByRole("radiogroup", { name: "Theme" }).getByRole("radio", { name: label });

  before(async () => {
    s = await startRoad("settings");
    page = s.page;
    await acceptTerms(page);
    await page.locator("nav.rail button.item", { hasText: "Settings" }).click();
    await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
  });
  after(() => endSession(s));

  it("applies a theme at once and keeps it after a reload", async () => {
    const black = [0x00, 0x00, 0x00];
    for (const label of ["Same as system", "Dark", "OLED", "Light"]) await themeCard(label).waitFor();
    const from = await page.evaluate(() => document.documentElement.dataset.theme);
    assert.notEqual(from, "oled", "the test starts on another theme");
    await themeCard("OLED").click();
    // At once: the attribute is set by the press itself, before any reload.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "oled");
    assert.equal(await themeCard("OLED").getAttribute("aria-checked"), "true");
    await waitFor("the saved theme", () => settings().theme === "oled");

    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(
      (css) =>
        document.documentElement.dataset.theme === "oled" &&
        getComputedStyle(document.documentElement).backgroundColor === css,
      `rgb(${black.join(", ")})`,
    );
    const spot = await page.evaluate(() => {
      const main = document.querySelector(".stage main")?.getBoundingClientRect();
      return main ? { x: Math.floor(main.right) - 4, y: Math.floor(main.bottom) - 4 } : null;
    });
    assert.ok(spot);
    const image = decodePng(await page.screenshot({ animations: "disabled" }));
    assert.deepEqual(image.pixel(spot.x, spot.y).slice(0, 3), black);
    // The theme came back from the settings, and the view from the tab's
    // history entry.
    await page.locator("nav.rail button.item", { hasText: "Settings" }).click();
    assert.equal(await themeCard("OLED").getAttribute("aria-checked"), "true");
  });

  it("signs in with Microsoft through the browser and lists the account as the active one", async () => {
    const accounts = page.locator("section.panel").filter({ has: page.getByRole("heading", { name: "Accounts" }) });
    await accounts
      .getByText(
        "Tarnwick needs a Microsoft account that owns Minecraft. Your browser opens Microsoft's sign-in page; the launcher keeps the sign-in encrypted on this PC and never reads other launchers' accounts.",
      )
      .waitFor();
    const me = page.getByRole("button", { name: "Switch account" });
    assert.equal(await me.getAttribute("title"), "Sign in with Microsoft");

    await accounts.getByRole("button", { name: "Sign in with Microsoft" }).click();
    // The sign-in job: in the job list, with the button waiting on the browser.
    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact("Signing in with Microsoft") }) });
    await job.waitFor();
    await job.locator(".text").waitFor({ timeout: JOB_MS });
    assert.equal(await job.locator(".text").textContent(), "Done", "the sign-in ended well");

    const row = accounts.locator("li.account", { hasText: "Alex" });
    await row.waitFor();
    assert.equal(await row.locator(".name").textContent(), "Alex");
    assert.equal(await row.locator(".kind").textContent(), "Microsoft account");
    await row.getByText("Playing as", { exact: true }).waitFor();
    await row.getByRole("button", { name: "Sign out Alex" }).waitFor();
    await accounts.getByRole("button", { name: "Add another Microsoft account" }).waitFor();
    await waitFor("the rail's account", async () => (await me.getAttribute("title")) === "Playing as Alex");

    // Made active from the account menu: the one entry, checked.
    await me.click();
    const menu = page.getByRole("menu", { name: "Accounts" });
    await menu.waitFor();
    const entry = menu.getByRole("menuitemradio", { name: /Alex/ });
    assert.equal(await entry.getAttribute("aria-checked"), "true");
    await entry.click();
    await menu.waitFor({ state: "detached" });
    const listed = await pageApi(page, "listAccounts");
    assert.deepEqual(
      listed.map((a) => [a.name, a.active]),
      [["Alex", true]],
    );
    await shot(page, "settings-signed-in");
  });
});
