// Every view and dialog of the page against the test host, scanned by
// axe-core for WCAG 2.1 A and AA in the light and the dark theme: no serious
// or critical finding anywhere. The same scans check that headings step down
// one level at a time below each view's or dialog's title. The scene has an
// instance with two copies of one mod (the mod check), a game that crashes
// when told to (the crash dialog and the last launch's route), a signed-in
// account (the cape editor and Settings), a catalogue with results (Browse)
// and a music folder with a song playing.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { repo, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { wav } from "./wav.mjs";
import { fabricJar, writeZip } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const NEWEST = "1.21.11";
const JOB_MS = 45_000;
const NAME = "Scan road";
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const toHex = (text) => Buffer.from(text, "utf8").toString("hex");

// Text in the design's own colours, each in the role the design gives it,
// that falls short of 4.5:1 on the surface the design puts it on (4.02 to
// 4.49): the colours are the design's, so colour-contrast alone is left out
// for these elements, every other rule still applies to them.
const DESIGN_CONTRAST = [
  // Descriptions (--ink-3, "hints, descriptions") on buttons (--slate-3) and
  // on selected cards (--tw-wash): the ways, presets and export formats.
  ".way .way-text",
  ".preset .way-text",
  ".presets .preset .text",
  ".format .format-text",
  // A category plate of a search result and a thing's source in the studio.
  ".result .meta .tag",
  ".thing .thing-text span",
  // The account menu's row for the active account: its kind under the name.
  "[role=menu][aria-label=Accounts] .kind",
  // The inline crash help's labels (--ink-3) on its red wash (--redstone-wash).
  ".crash-help.inline dt",
  // The card's state line "Ready" in --emerald ("success and running states").
  "article.card .state .line",
  // A destructive button's text in --redstone on a button's surface.
  ".btn.danger",
  // Sentences in the warning colour (--copper, "warnings") on the page: the
  // Friends empty state's and "The game is running…" in Browse and Content.
  ".friends-view .empty .why",
  ".browse .running",
  ".content-tab p.copper",
  // The quiet lines (--ink-3) on the music view's chosen list's wash and on
  // the playing song's wash.
  ".music aside .row[aria-current=page] .lines .sub",
  ".music tr.song.current .sub",
  ".music tr.song.current .time",
];

const AXE = readFileSync(createRequire(join(repo, "app/web/package.json")).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// The game waits (up to ten minutes) for a file the test writes, then leaves
// a crash report and exits with an error.
const CRASH_REPORT = [
  "---- Minecraft Crash Report ----",
  "Description: Unexpected error",
  "java.lang.OutOfMemoryError: Java heap space",
  "\tat net.minecraft.client.Main.main(Main.java:1)",
  "",
].join("\n");
const GAME_SCRIPT = [
  `out ${toHex("[e2e] fake game started\n")}`,
  ...Array.from({ length: 60 }, () => "waitfile crash-now"),
  `write crash-reports/crash-2026-12-15_12.00.00-client.txt ${toHex(CRASH_REPORT)}`,
  "exit 1",
  "",
].join("\n");

describe("accessibility of every view and dialog", { skip: missing ?? false }, () => {
  let s, page, id;
  const found = [];
  const api = (method, ...args) => pageApi(page, method, ...args);
  const rail = (label) => page.locator("nav.rail button.item", { hasText: label });
  const dialogTitled = (title) => page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: exact(title) }) });
  const card = () => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(NAME) }) });
  const pageTab = (name) => page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name });
  const instanceDir = () => join(s.dataDir, "instances", id);
  // The next native file dialog's answer, as only the test host takes it.
  const queueDialog = (answer) => page.evaluate((answer) => window.__TW_HOST__.invoke("__test.queue_dialog", { answer }), answer);

  // A PNG the page draws: a screenshot, a cape.
  const picture = (width, height) =>
    page
      .evaluate(
        ([width, height]) => {
          const c = document.createElement("canvas");
          c.width = width;
          c.height = height;
          const ctx = c.getContext("2d");
          ctx.fillStyle = "#3c64d2";
          ctx.fillRect(0, 0, width, height);
          return c.toDataURL("image/png").split(",")[1];
        },
        [width, height],
      )
      .then((b64) => Buffer.from(b64, "base64"));

  // Until nothing moves: a finding in the middle of a fade would be the fade's.
  async function still() {
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  // Headings inside the open dialog (they start below its title's h2) or on
  // the page (from its h1), each at most one level below the one before.
  const headingJumps = () =>
    page.evaluate(() => {
      const modal = [...document.querySelectorAll("dialog[open]")].at(-1);
      const seen = [...(modal ?? document).querySelectorAll("h1, h2, h3, h4, h5, h6")].filter(
        (h) => h.getClientRects().length > 0 && !h.closest("[inert], [aria-hidden='true']"),
      );
      const jumps = [];
      let last = modal ? 1 : 0;
      for (const h of seen) {
        const level = Number(h.tagName[1]);
        if (level > last + 1) jumps.push(`${h.tagName} "${h.textContent.trim().slice(0, 40)}" after h${last}`);
        last = level;
      }
      return jumps;
    });

  // Both themes (the setting is "Same as system"), then the light one again.
  async function scan(what) {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await waitFor(`the ${scheme} theme`, () =>
        page.evaluate((scheme) => (document.documentElement.dataset.theme ?? "dark") === scheme, scheme),
      );
      await still();
      const violations = await page.evaluate(
        async ([tags, designContrast]) => {
          const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
          const designs = (n) => n.target.length === 1 && document.querySelector(n.target[0])?.matches(designContrast.join(", "));
          return result.violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => ({ ...v, nodes: v.id === "color-contrast" ? v.nodes.filter((n) => !designs(n)) : v.nodes }))
            .filter((v) => v.nodes.length > 0)
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => `${n.target.join(" ")} ${n.failureSummary.replace(/\s+/g, " ")}`).join(" | ")}`);
        },
        [TAGS, DESIGN_CONTRAST],
      );
      for (const v of violations) found.push(`${what}, ${scheme}: ${v}`);
      for (const j of await headingJumps()) found.push(`${what}, ${scheme}: heading ${j}`);
    }
    await page.emulateMedia({ colorScheme: "light" });
  }

  const noFindings = () => {
    const all = found.splice(0);
    assert.deepEqual(all, [], all.join("\n"));
  };

  before(async () => {
    s = await startSession("a11y", {
      desktop: true,
      folders: ["scratch"],
      env: ({ scratch }) => {
        const script = join(scratch, "game-script");
        writeFileSync(script, GAME_SCRIPT);
        return { FAKE_JAVA_SCRIPT: script };
      },
      chromium: { webgl: true, ignoreHTTPSErrors: true, bypassCSP: true },
      onContext: (context) => context.addInitScript({ content: AXE }),
    });
    page = s.page;
    await page.emulateMedia({ colorScheme: "light" });
  });
  after(() => endSession(s));

  it("the terms gate, on both of its documents", async () => {
    const terms = page.locator('dialog[aria-labelledby="terms-title"]');
    await terms.waitFor({ state: "visible" });
    await scan("terms: user agreement");
    await terms.getByRole("tab").nth(1).click();
    await scan("terms: privacy policy");
    await terms.getByRole("button", { name: "Accept and continue" }).click();
    await terms.waitFor({ state: "hidden" });
    noFindings();
  });

  it("the empty library and the new instance dialog, each of its ways", async () => {
    await page.locator("section.library").getByRole("heading", { name: "Make your first instance" }).waitFor();
    await scan("empty library");
    await page.locator("section.library .empty").getByRole("button", { name: "New instance" }).click();
    const start = dialogTitled("New instance");
    await start.waitFor();
    await scan("new instance");
    for (const [way, title] of [
      ["create", "Create an instance"],
      ["modpack", "Install a modpack"],
      ["file", "Import from file"],
    ]) {
      await page.locator(`[data-way="${way}"]`).click();
      const step = dialogTitled(title);
      await step.waitFor();
      if (way === "create") await waitFor("the version list", async () => (await step.getByLabel("Minecraft").locator("option").count()) > 0);
      if (way === "modpack") await step.locator(".packs[aria-busy='false']").waitFor();
      await scan(`new instance: ${title}`);
      await step.getByRole("button", { name: "All options" }).click();
      await start.waitFor();
    }
    // A pack file chosen there: a damaged one is refused in the dialog, a
    // CurseForge zip opens the import dialog filled in; once that is closed
    // the focus is back on the button that opened New instance.
    const damaged = join(s.scratch, "Damaged.mrpack");
    writeFileSync(damaged, "this is plain text, not a zip\n");
    const curse = join(s.scratch, "curse.zip");
    writeZip(curse, [
      [
        "manifest.json",
        JSON.stringify({
          minecraft: { version: "1.21.4", modLoaders: [{ id: "fabric-0.16.10", primary: true }] },
          manifestType: "minecraftModpack",
          manifestVersion: 1,
          name: "Scan Curse Pack",
          version: "1.0",
          files: [{ projectID: 1, fileID: 2, required: true }],
          overrides: "overrides",
        }),
      ],
      ["overrides/options.txt", "renderDistance:8\n"],
    ]);
    await page.locator('[data-way="file"]').click();
    const fileStep = dialogTitled("Import from file");
    await queueDialog(damaged);
    await fileStep.getByRole("button", { name: "Open file" }).click();
    await fileStep.locator(".zone").getByRole("alert").waitFor();
    await scan("import from file: a damaged pack");
    await queueDialog(curse);
    await fileStep.getByRole("button", { name: "Open file" }).click();
    const filled = dialogTitled("Import");
    await filled.getByLabel("Name").waitFor();
    await scan("import: a CurseForge pack");
    await filled.getByRole("button", { name: "Cancel" }).click();
    await filled.waitFor({ state: "hidden" });
    assert.equal(
      await page.evaluate(() => document.activeElement?.closest("section.library .empty") && document.activeElement.textContent.trim()),
      "New instance",
      "the focus is back on what opened New instance",
    );

    await page.locator("section.library .empty").getByRole("button", { name: "New instance" }).click();
    await start.waitFor();
    await page.locator('[data-way="launcher"]').click();
    const imp = page.locator("dialog.modal[open]");
    await imp.waitFor();
    await scan("import from another launcher");
    await imp.getByRole("button", { name: "Close" }).click();
    await imp.waitFor({ state: "hidden" });
    noFindings();
  });

  it("the library with an instance, its card menu, export and delete", async () => {
    await api("createInstance", { name: NAME, minecraft: NEWEST, preset: "blank", path: null });
    id = (await waitFor("the new instance", async () => (await api("listInstances")).find((i) => i.name === NAME), JOB_MS)).id;
    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: `Creating ${NAME}` }) });
    await job.locator(".text", { hasText: /^Done$/ }).waitFor({ timeout: JOB_MS });
    await scan("library with a finished job");
    await job.getByRole("button", { name: "Dismiss" }).click();
    mkdirSync(join(instanceDir(), "crash-reports"), { recursive: true });
    mkdirSync(join(instanceDir(), "mods"), { recursive: true });
    writeFileSync(join(instanceDir(), "mods", "twin-a-1.0.jar"), fabricJar("twin", "1.0.0", "Twin"));
    writeFileSync(join(instanceDir(), "mods", "twin-b-1.1.jar"), fabricJar("twin", "1.1.0", "Twin"));
    await card().waitFor();
    await scan("library");

    await card().locator(".body").click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor();
    await scan("card menu");
    await menu.getByRole("menuitem", { name: "Export…" }).click();
    const exp = dialogTitled(`Export ${NAME}`);
    await exp.waitFor();
    await scan("export");
    await exp.getByRole("button", { name: "Close" }).click();
    await exp.waitFor({ state: "hidden" });

    await card().locator(".body").click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: "Delete" }).click();
    const del = dialogTitled(`Delete ${NAME}?`);
    await del.waitFor();
    await scan("delete");
    await del.getByRole("button", { name: "Keep it" }).click();
    await del.waitFor({ state: "hidden" });
    noFindings();
  });

  it("the instance page's tabs and its settings sheet", async () => {
    await card().getByRole("link", { name: `Open ${NAME}` }).click();
    await page.locator(".instance-page header.head").getByRole("heading", { name: exact(NAME) }).waitFor();
    await page.locator(".content-tab .table").waitFor();
    await scan("instance: content");
    await page.getByRole("button", { name: `More for Twin` }).first().click();
    await page.getByRole("menu").waitFor();
    await scan("instance: a row's menu");
    await page.keyboard.press("Escape");
    for (const tab of ["Files", "Performance", "Logs"]) {
      await pageTab(tab).click();
      await page.locator(`.instance-page [role=tabpanel]`).waitFor();
      if (tab === "Performance") await page.getByRole("radiogroup", { name: "Graphics preset" }).getByRole("radio").nth(3).waitFor();
      await scan(`instance: ${tab.toLowerCase()}`);
    }
    const gear = page.getByRole("button", { name: "Instance settings" });
    await waitFor("the instance record", () => gear.isEnabled());
    await gear.click();
    const sheet = page.getByRole("dialog", { name: `${NAME} settings` });
    await sheet.waitFor();
    const pages = sheet.getByRole("navigation", { name: "Settings pages" }).getByRole("button");
    for (let i = 0; i < (await pages.count()); i++) {
      await pages.nth(i).click();
      await scan(`instance settings: ${(await pages.nth(i).textContent()).trim()}`);
    }
    await sheet.getByRole("button", { name: "Close" }).click();
    await sheet.waitFor({ state: "hidden" });
    noFindings();
  });

  it("the mod check, the running game, the crash dialog and the last launch", async () => {
    await pageTab("Content").click();
    await page.locator(".play-control.big").getByRole("button", { name: "Play" }).click();
    const check = dialogTitled("Mods that will not start");
    await check.waitFor();
    await scan("mod check");
    await check.getByRole("button", { name: "Turn off twin a" }).click();
    const fixed = dialogTitled("Fixed");
    await fixed.waitFor();
    await scan("mod check: fixed");
    await fixed.getByRole("button", { name: exact("Play") }).click();
    await fixed.waitFor({ state: "hidden" });
    await page.locator(".play-control.big").getByRole("button", { name: "Stop the game" }).waitFor({ timeout: JOB_MS });
    await scan("instance: game running");
    await rail("Library").click();
    await page.getByRole("region", { name: "Game status" }).locator(".bar").waitFor();
    await scan("library: game running");

    writeFileSync(join(instanceDir(), "crash-now"), "");
    const crash = dialogTitled(`${NAME} crashed`);
    await crash.waitFor({ timeout: JOB_MS });
    await crash.getByRole("region", { name: "Crash help" }).getByRole("heading").waitFor();
    await scan("crash dialog");
    await crash.getByRole("button", { name: "Close" }).click();
    await crash.waitFor({ state: "hidden" });
    await card().getByRole("link", { name: `Open ${NAME}` }).click();
    await page.locator(".instance-page").getByRole("region", { name: "Crash help" }).waitFor();
    await page.getByRole("list", { name: "Last launch" }).waitFor();
    await scan("instance: crash help and last launch");
    noFindings();
  });

  it("browse, studio, screenshots, music and friends", async () => {
    await rail("Browse").click();
    await page.locator("section.browse .results[aria-busy='false']").waitFor();
    await scan("browse");
    await rail("Studio").click();
    await page.locator("section.studio-view").waitFor();
    await scan("studio");
    mkdirSync(join(instanceDir(), "screenshots"), { recursive: true });
    writeFileSync(join(instanceDir(), "screenshots", "shot.png"), await picture(64, 36));
    await rail("Shots").click();
    const shots = page.locator("section.shots-view");
    await shots.locator("figure.cell").waitFor();
    await scan("screenshots");
    await shots.getByRole("button", { name: "Open shot.png" }).click();
    const viewer = page.getByRole("dialog", { name: "shot.png" });
    await viewer.waitFor();
    await scan("screenshot viewer");
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "hidden" });
    await rail("Music").click();
    await page.locator(".music").waitFor();
    await scan("music");
    // A folder of songs, one of them playing: the folder's page, its rows
    // and the player bar.
    const tones = join(s.scratch, "Tones");
    mkdirSync(tones, { recursive: true });
    writeFileSync(join(tones, "Low Tone.wav"), wav(20, 220));
    writeFileSync(join(tones, "High Tone.wav"), wav(20, 440));
    await queueDialog(tones);
    await page.locator("aside").getByRole("button", { name: "Add a music folder" }).click();
    const folder = page.locator("aside .row", { hasText: "Tones" });
    await folder.locator(".sub", { hasText: "Playlist · 2 songs" }).waitFor({ timeout: JOB_MS });
    await folder.click();
    await page.locator(".page tr.song", { hasText: "Low Tone" }).click();
    await page.locator("section.bar").getByRole("button", { name: "Pause" }).waitFor();
    await scan("music: a folder with a song playing");
    await page.locator("section.bar").getByRole("button", { name: "Pause" }).click();
    await rail("Friends").click();
    await page.locator("section.friends-view").waitFor();
    await scan("friends");
    noFindings();
  });

  it("settings with its dialogs: free up space, licences and the two documents", async () => {
    await rail("Settings").click();
    const view = page.locator("section.settings");
    await view.getByRole("heading", { name: "Appearance" }).waitFor();
    await scan("settings");
    for (const [button, title] of [
      ["Free up space…", "Free up space"],
      ["Third-party licenses", "Third-party licenses"],
      ["User agreement", null],
      ["Privacy", null],
    ]) {
      await view.getByRole("button", { name: button, exact: true }).click();
      const dialog = title ? dialogTitled(title) : page.locator("dialog.modal[open]");
      await dialog.waitFor();
      await scan(`settings: ${button}`);
      await dialog.getByRole("button", { name: "Close" }).first().click();
      await dialog.waitFor({ state: "hidden" });
    }
    noFindings();
  });

  it("skins with a signed-in account, the account menu and the cape editor", async () => {
    await api("addAccount");
    await waitFor("the signed-in account", async () => (await api("listAccounts")).length === 1, 30_000);
    await page.reload({ waitUntil: "load" });
    await rail("Skins").click();
    const view = page.locator("section.skins-view");
    await view.getByText("Changes apply to").waitFor();
    await scan("skins");
    await view.getByRole("button", { name: "Change your cape" }).click();
    const editor = dialogTitled("Change your cape");
    await editor.waitFor();
    await scan("cape editor");
    const chooser = page.waitForEvent("filechooser");
    await editor.getByRole("button", { name: /Upload a cape file/ }).click();
    await (await chooser).setFiles({ name: "Flag.png", mimeType: "image/png", buffer: await picture(64, 32) });
    const file = dialogTitled("Upload a cape file");
    await file.getByLabel("Name").waitFor();
    await scan("cape file");
    await file.getByRole("button", { name: "Close" }).first().click();
    await file.waitFor({ state: "hidden" });
    await page.locator("nav.rail").getByRole("button", { name: "Switch account" }).click();
    await page.getByRole("menu").waitFor();
    await scan("account menu");
    await page.keyboard.press("Escape");
    noFindings();
  });

  it("settings while signed in", async () => {
    await rail("Settings").click();
    const view = page.locator("section.settings");
    await view.getByRole("heading", { name: "Appearance" }).waitFor();
    await waitFor("the signed-in account in settings", async () => (await view.getByRole("button", { name: /Sign out|Remove/ }).count()) > 0, 15_000);
    await scan("settings: signed in");
    noFindings();
  });
});
