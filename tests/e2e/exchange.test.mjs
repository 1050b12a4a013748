// Export, storage clean-up and the catalogue in headless Chromium against the
// test host: an instance named "My: Pack?" is exported from its card to the
// path the save dialog stand-in answers, its settings sheet opens the same
// dialog, old logs are cleaned up from the settings view, and the browse view
// pages through the fake catalogue's 95 mods, ignores a late reply and
// installs a mod. The modpack search of the new-instance dialog asks once
// for three fast keystrokes, and a CurseForge zip opened there fills the
// import dialog.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { forgeJar, writeZip } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const NAME = "My: Pack?";
const JOB_MS = 45_000;
const DAY_MS = 86_400_000;
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

// The browser transport has no native dialogs; this stand-in answers each
// open or save dialog from a queue the test fills, and notes what it was
// asked, by taking the host object's place as the launcher defines it.
function dialogStandIn() {
  window.__twDialogs = [];
  window.__twDialogAnswers = [];
  const define = Object.defineProperty;
  Object.defineProperty = function (target, key, desc) {
    if (target === window && key === "__TW_HOST__" && desc && desc.value) {
      Object.defineProperty = define;
      const host = Object.freeze({
        ...desc.value,
        dialog: async (kind, options) => {
          window.__twDialogs.push({ kind, options });
          return window.__twDialogAnswers.length ? window.__twDialogAnswers.shift() : null;
        },
      });
      return define.call(Object, target, key, { ...desc, value: host });
    }
    return define.call(Object, target, key, desc);
  };
}

describe("export, clean-up and browse", { skip: missing ?? false }, () => {
  let s, dataDir, outDir, page, id;
  const rail = (label) => page.locator("nav.rail button.item", { hasText: label });
  const card = () => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(NAME) }) });
  const dialogTitled = (title) => page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: exact(title) }) });
  const ipcCalls = [];

  before(async () => {
    s = await startSession("exchange", {
      desktop: true,
      folders: ["out"],
      onContext: (context) => context.addInitScript(dialogStandIn),
      onPage: (page) =>
        page.on("request", (r) => {
          const m = /\/ipc\/([a-z_]+)$/.exec(new URL(r.url()).pathname);
          if (m) ipcCalls.push(m[1]);
        }),
      terms: true,
    });
    ({ dataDir, out: outDir, page } = s);
  });

  after(() => endSession(s));

  it("has an instance to work on", async () => {
    const job = await pageApi(page, "createInstance", { name: NAME, minecraft: "1.21.4", preset: "blank", path: null });
    assert.equal(typeof job, "string");
    await card().waitFor({ timeout: JOB_MS });
    id = await card().getAttribute("data-id");
    const done = page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact(`Creating ${NAME}`) }) });
    await done.locator(".text", { hasText: exact("Done") }).waitFor({ timeout: JOB_MS });
    await done.getByRole("button", { name: "Dismiss" }).click();
  });

  it("exports from the card's Export… to the file the save dialog names", async () => {
    const target = join(outDir, "My Pack.tarnwickpack");
    await page.evaluate((path) => window.__twDialogAnswers.push(path), target);
    await card().locator(".body").click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.getByRole("menuitem", { name: "Export…" }).click();
    const dialog = dialogTitled(`Export ${NAME}`);
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Choose where to save" }).click();
    await dialog.getByText(/^Saved \d/).waitFor({ timeout: JOB_MS });
    const asked = await page.evaluate(() => window.__twDialogs.at(-1));
    assert.equal(asked.kind, "save");
    assert.equal(asked.options.defaultPath, "My Pack.tarnwickpack");
    assert.equal(await dialog.locator(".path").getAttribute("title"), target);
    assert.ok(existsSync(target), "the pack was written");
    assert.equal(readFileSync(target).subarray(0, 4).toString("latin1"), "PK\u0003\u0004");
    execFileSync("unzip", ["-tq", target]);
    assert.ok(statSync(target).size > 0);
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "hidden" });
  });

  it("opens the same dialog from the settings sheet's Export…", async () => {
    await card().getByRole("link", { name: `Open ${NAME}` }).click();
    const gear = page.getByRole("button", { name: "Instance settings" });
    await waitFor("the instance record", () => gear.isEnabled());
    await gear.click();
    const sheet = page.getByRole("dialog", { name: `${NAME} settings` });
    await sheet.waitFor();
    await sheet.getByRole("button", { name: "Export…" }).click();
    const dialog = dialogTitled(`Export ${NAME}`);
    await dialog.waitFor();
    await dialog.getByRole("radiogroup", { name: "Format" }).getByRole("radio", { name: /CurseForge modpack/ }).click();
    await dialog.getByRole("button", { name: "Choose where to save" }).click();
    // Nothing queued: the save dialog reads as cancelled and nothing starts.
    await waitFor("the save dialog", () => page.evaluate(() => window.__twDialogs.length === 2));
    assert.equal(await page.evaluate(() => window.__twDialogs.at(-1).options.defaultPath), "My Pack (CurseForge).zip");
    assert.equal(await dialog.getByRole("button", { name: "Choose where to save" }).isEnabled(), true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "hidden" });
    await sheet.getByRole("button", { name: "Close" }).first().click();
    await sheet.waitFor({ state: "hidden" });
  });

  it("keeps the report of an export from the settings sheet after the job's end reads the instance again", async () => {
    const target = join(outDir, "From the sheet.tarnwickpack");
    await page.evaluate((path) => window.__twDialogAnswers.push(path), target);
    await page.getByRole("button", { name: "Instance settings" }).click();
    const sheet = page.getByRole("dialog", { name: `${NAME} settings` });
    await sheet.waitFor();
    await sheet.getByRole("button", { name: "Export…" }).click();
    const dialog = dialogTitled(`Export ${NAME}`);
    await dialog.waitFor();
    await dialog.getByRole("radiogroup", { name: "Format" }).getByRole("radio", { name: /Tarnwick pack/ }).click();
    // The page reads the instance again once the list is replaced at the job's end.
    const reread = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith("/ipc/get_instance"), { timeout: JOB_MS });
    await dialog.getByRole("button", { name: "Choose where to save" }).click();
    await dialog.getByText(/^Saved \d/).waitFor({ timeout: JOB_MS });
    await reread;
    await page.waitForTimeout(500);
    assert.ok(existsSync(target), "the pack was written");
    assert.equal(await dialog.getByText(/^Saved \d/).count(), 1, "the report is still shown");
    assert.equal(await dialog.locator(".path").getAttribute("title"), target);
    await dialog.getByText(/ stored\. Open it with New instance → Import from file\.$/).waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "hidden" });
    await sheet.getByRole("button", { name: "Close" }).first().click();
    await sheet.waitFor({ state: "hidden" });
  });

  it("frees the space of old logs from the settings view", async () => {
    const logs = join(dataDir, "instances", id, "logs");
    mkdirSync(logs, { recursive: true });
    const old = join(logs, "2025-01-01-1.log.gz");
    writeFileSync(old, Buffer.alloc(40_000, 7));
    const then = new Date(Date.now() - 60 * DAY_MS);
    utimesSync(old, then, then);

    await rail("Settings").click();
    await page.getByRole("button", { name: "Free up space…" }).click();
    const dialog = dialogTitled("Free up space");
    await dialog.waitFor();
    const remove = dialog.getByRole("button", { name: /^Remove \d/ });
    await remove.waitFor({ timeout: JOB_MS });
    await dialog.locator(".check", { hasText: "Old logs" }).locator("input").waitFor();
    assert.equal(await dialog.locator(".check", { hasText: "Old logs" }).locator("input").isChecked(), true);
    await remove.click();
    await dialog.getByRole("status").filter({ hasText: /^Freed \d+ KB\.$/ }).waitFor({ timeout: JOB_MS });
    assert.equal(existsSync(old), false, "the old log is gone");
    await dialog.getByRole("button", { name: "Nothing to remove" }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "hidden" });
  });

  it("pages through 95 mods and drops a reply that comes too late", async () => {
    await rail("Browse").click();
    const view = page.locator("section.browse");
    await view.getByRole("heading", { name: "Browse" }).waitFor();
    const pager = view.locator(".pager");
    await pager.waitFor();
    assert.deepEqual((await pager.locator(".page-number, .gap").allTextContents()).map((t) => t.trim()), ["1", "2", "3", "…", "5"]);
    assert.equal(await view.locator(".scope").textContent(), "95 results for Minecraft 1.21.4 with Fabric");

    const search = view.getByPlaceholder("Search Modrinth");
    await search.fill("slow");
    // The slow search is under way at the fake when the field is cleared.
    await waitFor("the slow search", () => view.locator(".results[aria-busy=true]").count());
    await search.fill("");
    await view.locator(".result", { hasText: "E2E Mod 1" }).first().waitFor();
    await page.waitForTimeout(2_000);
    assert.equal(await view.locator(".result", { hasText: "E2E Slow Mod" }).count(), 0);
    assert.equal(await view.locator(".result").count(), 20);
    assert.equal(await view.locator(".scope").textContent(), "95 results for Minecraft 1.21.4 with Fabric");
  });

  it("installs a mod and marks it Installed", async () => {
    const view = page.locator("section.browse");
    const row = view.locator(".result", { has: page.locator(".name", { hasText: exact("E2E Mod 1") }) });
    await row.getByRole("button", { name: "Install" }).click();
    await row.locator(".badge", { hasText: "Installed" }).waitFor({ timeout: JOB_MS });
    assert.ok(existsSync(join(dataDir, "instances", id, "mods", "e2e-mod-1-1.0.jar")), "the jar is in the instance");
  });

  it("searches modpacks once for three fast keystrokes in the new-instance dialog", async () => {
    await page.keyboard.press("Control+n");
    const start = dialogTitled("New instance");
    await start.locator('[data-way="modpack"]').click();
    const dialog = dialogTitled("Install a modpack");
    await dialog.locator(".pack").first().waitFor();
    const searches = () => ipcCalls.filter((c) => c === "search_modpacks").length;
    const before = searches();
    // The keys go as fast as the browser takes them, so a loaded machine
    // cannot stretch the gaps past the search's pause; then the one search
    // comes, and no other follows it within twice that pause.
    await dialog.getByLabel("Search Fabric modpacks on Modrinth").pressSequentially("e2e");
    await waitFor("the search", () => searches() > before);
    await page.waitForTimeout(2 * 300);
    assert.equal(searches() - before, 1);
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "hidden" });
  });

  it("opens the import dialog filled in from a CurseForge zip chosen in the new-instance dialog", async () => {
    const pack = join(outDir, "curse.zip");
    const manifest = {
      minecraft: { version: "1.21.4", modLoaders: [{ id: "fabric-0.16.10", primary: true }] },
      manifestType: "minecraftModpack",
      manifestVersion: 1,
      name: "E2E Curse Pack",
      version: "1.0",
      files: [{ projectID: 1, fileID: 2, required: true }],
      overrides: "overrides",
    };
    writeZip(pack, [
      ["manifest.json", JSON.stringify(manifest)],
      ["overrides/options.txt", "renderDistance:8\n"],
      ["overrides/config/e2e.json", "{}"],
    ]);
    await page.evaluate((path) => window.__twDialogAnswers.push(path), pack);
    await page.keyboard.press("Control+n");
    await dialogTitled("New instance").locator('[data-way="file"]').click();
    await dialogTitled("Import from file").getByRole("button", { name: "Open file" }).click();
    const dialog = dialogTitled("Import");
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel("Name").inputValue(), "E2E Curse Pack");
    assert.equal(await dialog.getByLabel("Minecraft").inputValue(), "1.21.4");
    assert.equal(await dialog.locator(".from b").textContent(), "CurseForge pack");
    assert.equal(await dialog.getByRole("checkbox", { name: /Game settings and key binds/ }).isChecked(), true);
    assert.equal(await dialog.getByRole("checkbox", { name: /^Mods/ }).isDisabled(), true);
    await dialog.getByText(/^1 mods in this pack are CurseForge downloads\./).waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "hidden" });
  });
  it("lists in the import report the jar it left out and why", async () => {
    const pack = join(outDir, "multimc.zip");
    writeZip(pack, [
      ["instance.cfg", "InstanceType=OneSix\nname=E2E MultiMC\n"],
      [
        "mmc-pack.json",
        JSON.stringify({
          formatVersion: 1,
          components: [
            { uid: "net.minecraft", version: "1.21.4" },
            { uid: "net.fabricmc.fabric-loader", version: "0.16.10" },
          ],
        }),
      ],
      [".minecraft/mods/my-local-mod.jar", forgeJar("mylocalmod")],
      [".minecraft/options.txt", "renderDistance:8\n"],
    ]);
    await page.evaluate((path) => window.__twDialogAnswers.push(path), pack);
    await page.keyboard.press("Control+n");
    await dialogTitled("New instance").locator('[data-way="file"]').click();
    await dialogTitled("Import from file").getByRole("button", { name: "Open file" }).click();
    const dialog = dialogTitled("Import");
    await dialog.waitFor();
    assert.equal(await dialog.locator(".from b").textContent(), "Prism instance");
    assert.equal(await dialog.getByLabel("Name").inputValue(), "E2E MultiMC");
    const mods = dialog.getByRole("checkbox", { name: /^Mods/ });
    assert.equal(await mods.isChecked(), true, "the one jar is ticked for import");
    await dialog.getByRole("button", { name: "Import" }).click();
    const report = dialogTitled("Import finished");
    await report.waitFor({ timeout: JOB_MS });
    const left = report.locator(".skipped li");
    await left.first().waitFor();
    assert.deepEqual(await left.allTextContents(), [
      "my-local-mod.jar: Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar",
    ]);
    await report.getByText("Left out:").waitFor();
    await report.getByRole("button", { name: "Open instance" }).click();
    await report.waitFor({ state: "hidden" });
  });
});
