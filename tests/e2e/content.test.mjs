// The instance's content and files against the test host with a seeded
// catalogue, and a game that will not run: jars the catalogue knows by
// their SHA-1 get its titles, "Update all" writes the new jar after a
// backup, "Roll back" asks twice within 4 s, the files tab of a fresh
// instance, a Forge jar dropped through the test host; then two jars with
// one mod id stop a launch until one is turned off, and a crash report
// brings the crash help in a dialog and on the instance page.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { acceptTerms, endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { fabricJar, forgeJar, zipBytes } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const NEWEST = "1.21.11";
const JOB_MS = 45_000;
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const toHex = (text) => Buffer.from(text, "utf8").toString("hex");

// What only the test host answers: the next native dialog's answer, and a
// drop as the window would send it.
const queueDialog = (page, answer) =>
  page.evaluate((answer) => window.__TW_HOST__.invoke("__test.queue_dialog", { answer }), answer);
const drop = (page, paths) =>
  page.evaluate((paths) => window.__TW_HOST__.invoke("__test.drop", { type: "drop", paths }), paths);

const shot = async (page, name) =>
  writeFileSync(join(artifactDir("content"), `${name}.png`), await page.screenshot({ animations: "disabled" }));

// A Blank instance of the newest version, made through the command and
// waited for in the list; the library shows its card.
async function makeInstance(page, name) {
  await pageApi(page, "createInstance", { name, minecraft: NEWEST, preset: "blank", path: null });
  const found = await waitFor(
    "the new instance",
    async () => (await pageApi(page, "listInstances")).find((i) => i.name === name),
    JOB_MS,
  );
  await page.locator("article.card", { has: page.getByRole("heading", { name: exact(name) }) }).waitFor();
  return found.id;
}

const openInstance = async (page, name) => {
  await page.locator("nav.rail button.item", { hasText: "Library" }).click();
  const card = page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(name) }) });
  await card.getByRole("link", { name: `Open ${name}` }).click();
  await page.locator(".instance-page header.head").getByRole("heading", { name: exact(name) }).waitFor();
};

const dialogTitled = (page, title) =>
  page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: exact(title) }) });

const pageTab = (page, name) => page.locator(".instance-page > .tabs[role=tablist]").getByRole("tab", { name });

describe("content and files with a seeded catalogue", { skip: missing ?? false }, () => {
  let s, page, id;
  const NAME = "Content road";
  const jars = {};
  const modsDir = () => join(s.dataDir, "instances", id, "mods");
  const table = () => page.getByRole("table", { name: "Installed content" });

  before(async () => {
    s = await startSession("content", {
      desktop: true,
      folders: ["scratch"],
      env: ({ scratch }) => {
        // Neither jar carries a name of its own: the titles can only come from the catalogue.
        jars.sodiumOld = join(scratch, "sodium-0.6.13.jar");
        jars.sodiumNew = join(scratch, "sodium-0.6.14.jar");
        jars.iris = join(scratch, "iris-1.8.0.jar");
        jars.forge = join(scratch, "forge-only-2.0.jar");
        jars.pack = join(scratch, "Crisp Pack.zip");
        writeFileSync(jars.pack, zipBytes({ "pack.mcmeta": JSON.stringify({ pack: { pack_format: 46, description: "Crisp" } }) }));
        writeFileSync(jars.sodiumOld, zipBytes({ "readme.txt": "sodium 0.6.13" }));
        writeFileSync(jars.sodiumNew, zipBytes({ "readme.txt": "sodium 0.6.14" }));
        writeFileSync(jars.iris, zipBytes({ "readme.txt": "iris 1.8.0" }));
        writeFileSync(jars.forge, forgeJar("forgeonly"));
        const version = (vid, project, number, path) => ({
          id: vid,
          project_id: project,
          version_number: number,
          game_versions: [NEWEST],
          loaders: ["fabric"],
          files: [{ filename: path.split("/").pop(), path }],
        });
        const seed = join(scratch, "catalogue.json");
        writeFileSync(
          seed,
          JSON.stringify({
            projects: [
              { id: "AANobbMI", slug: "sodium", project_type: "mod", title: "Sodium" },
              { id: "YL57xq9U", slug: "iris", project_type: "mod", title: "Iris Shaders" },
            ],
            versions: [
              version("sodium2", "AANobbMI", "0.6.14", jars.sodiumNew),
              version("sodium1", "AANobbMI", "0.6.13", jars.sodiumOld),
              version("iris1", "YL57xq9U", "1.8.0", jars.iris),
            ],
          }),
        );
        return { TW_E2E_CATALOGUE: seed };
      },
    });
    page = s.page;
    await acceptTerms(page);
    id = await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("shows all eight folders of a fresh instance with counts of 0", async () => {
    await openInstance(page, NAME);
    await pageTab(page, "Files").click();
    const side = page.getByRole("navigation", { name: "Instance folders" });
    await waitFor("the folder summary", async () => (await side.getByRole("button").count()) === 8);
    assert.deepEqual(
      (await side.getByRole("button").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()),
      ["Mods 0", "Resource packs 0", "Shader packs 0", "Worlds 0", "Config 0", "Screenshots 0", "Logs 0", "Crash reports 0"],
    );
    await shot(page, "files-tab");
  });

  it("gives unidentified jars the catalogue's titles after one more listing", async () => {
    mkdirSync(modsDir(), { recursive: true });
    // Under names that say nothing, so only the catalogue can name them.
    writeFileSync(join(modsDir(), "unknown-a.jar"), zipBytes({ "readme.txt": "sodium 0.6.13" }));
    writeFileSync(join(modsDir(), "unknown-b.jar"), zipBytes({ "readme.txt": "iris 1.8.0" }));
    await pageTab(page, "Content").click();
    await table().locator(".title", { hasText: exact("Sodium") }).waitFor();
    await table().locator(".title", { hasText: exact("Iris Shaders") }).waitFor();
    await shot(page, "content-identified");
  });

  it("offers the check again after a freeze change, since the launcher drops its finds", async () => {
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.getByRole("button", { name: "Update all (1)" }).waitFor();
    for (const label of ["Freeze version", "Unfreeze version"]) {
      await table().getByRole("button", { name: "More for Sodium" }).click();
      await page.getByRole("menuitem", { name: label }).click();
      await page.getByRole("button", { name: "Check for updates" }).waitFor();
      assert.equal(await page.getByRole("button", { name: /^Update all/ }).count(), 0, `no Update all after ${label}`);
    }
  });

  it("updates all after a backup and writes the new jar", async () => {
    await page.getByRole("button", { name: "Check for updates" }).click();
    const updateAll = page.getByRole("button", { name: "Update all (1)" });
    await updateAll.waitFor();
    await table().getByRole("button", { name: "Update to 0.6.14" }).waitFor();
    await updateAll.click();
    const note = page.locator(".content-tab .note[role=status]");
    await note.waitFor({ timeout: JOB_MS });
    assert.match(await note.innerText(), /Updated 1 item\./);
    assert.match(await note.innerText(), /Your mods folder was backed up first \(\d+ files?, /);
    await waitFor("the new jar", () => existsSync(join(modsDir(), "sodium-0.6.14.jar")));
    assert.ok(!existsSync(join(modsDir(), "unknown-a.jar")), "the old jar is gone");
    await page.getByRole("button", { name: "Mods backups (1)" }).waitFor();
  });

  it("rolls back only on a second press within 4 seconds, then notes the restore", async () => {
    await page.clock.install();
    const rollBack = page.locator(".content-tab .note").getByRole("button", { name: /roll back/i });
    await rollBack.click();
    await page.getByRole("button", { name: "Click again to roll back" }).waitFor();
    await page.clock.fastForward(4100);
    await page.getByRole("button", { name: exact("Roll back") }).waitFor();
    await rollBack.click();
    await page.getByRole("button", { name: "Click again to roll back" }).click();
    const restored = page.locator(".content-tab .note[role=status]", { hasText: "Mods restored to" });
    await restored.waitFor();
    assert.match(await restored.innerText(), /What you had a moment ago was saved as a backup too/);
    await waitFor("the old jar back", () => existsSync(join(modsDir(), "unknown-a.jar")));
    assert.ok(!existsSync(join(modsDir(), "sodium-0.6.14.jar")), "the updated jar is gone again");
    await shot(page, "content-restored");
  });

  it("lists a dropped Forge jar with the Forge message and a red cross", async () => {
    await drop(page, [jars.forge]);
    const results = page.locator(".content-tab .add-results");
    await results.waitFor();
    assert.match(await results.innerText(), /0 of 1 added/);
    const line = results.locator(".line", { hasText: "forge-only-2.0.jar" });
    await line.getByText("This is a Forge or NeoForge mod. This instance uses Fabric.").waitFor();
    assert.equal(await line.locator(".mark.ok").count(), 0);
    assert.equal(await line.locator(".mark").count(), 1);
    assert.ok(!readdirSync(modsDir()).includes("forge-only-2.0.jar"), "the Forge jar stays out");
  });

  it("adds the file a native dialog answers, into the folder it belongs in", async () => {
    await pageTab(page, "Files").click();
    const side = page.getByRole("navigation", { name: "Instance folders" });
    await side.getByRole("button", { name: /^Resource packs/ }).click();
    await queueDialog(page, [jars.pack]);
    await page.locator(".files-tab").getByRole("button", { name: "Add files" }).click();
    const results = page.locator(".files-tab .add-results");
    await results.waitFor();
    assert.match(await results.innerText(), /1 of 1 added/);
    await page.locator(".files-tab .entry .name", { hasText: exact("Crisp Pack.zip") }).waitFor();
    assert.ok(existsSync(join(s.dataDir, "instances", id, "resourcepacks", "Crisp Pack.zip")));
    await waitFor("the new count", async () => /Resource packs\s*1/.test(await side.innerText()));
  });
});

describe("a game that will not run", { skip: missing ?? false }, () => {
  let s, page, id;
  const NAME = "Crash road";
  const instanceDir = () => join(s.dataDir, "instances", id);
  const report = [
    "---- Minecraft Crash Report ----",
    "// Oops.",
    "Description: Unexpected error",
    "java.lang.OutOfMemoryError: Java heap space",
    "\tat net.minecraft.client.Main.main(Main.java:1)",
    "",
  ].join("\n");

  before(async () => {
    s = await startSession("crash", {
      desktop: true,
      folders: ["scratch"],
      env: ({ scratch }) => {
        const script = join(scratch, "game-script");
        writeFileSync(
          script,
          `out ${toHex("[e2e] fake game started\n")}\nwrite crash-reports/crash-2026-12-15_12.00.00-client.txt ${toHex(report)}\nexit 1\n`,
        );
        return { FAKE_JAVA_SCRIPT: script };
      },
    });
    page = s.page;
    await acceptTerms(page);
    id = await makeInstance(page, NAME);
    // The fake game writes its report into a folder the real game would make.
    mkdirSync(join(instanceDir(), "crash-reports"), { recursive: true });
    mkdirSync(join(instanceDir(), "mods"), { recursive: true });
    writeFileSync(join(instanceDir(), "mods", "twin-a-1.0.jar"), fabricJar("twin", "1.0.0", "Twin"));
    writeFileSync(join(instanceDir(), "mods", "twin-b-1.1.jar"), fabricJar("twin", "1.1.0", "Twin"));
  });
  after(() => endSession(s));

  const card = () => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(NAME) }) });

  it("stops a launch with two jars of one mod until one is turned off", async () => {
    await card().getByRole("button", { name: "Play" }).click();
    const dialog = dialogTitled(page, "Mods that will not start");
    await dialog.waitFor();
    await dialog.getByText("Installed twice").waitFor();
    await dialog.getByText(`${NAME} has mods that stop or crash the game. Turn one off, or play anyway.`).waitFor();
    await dialog.getByRole("button", { name: "Play anyway" }).waitFor();
    await shot(page, "mod-check");
    // The check names the copy to let go: the older one.
    await dialog.getByRole("button", { name: "Turn off twin a" }).click();
    const fixed = dialogTitled(page, "Fixed");
    await fixed.waitFor();
    await fixed.getByText("No problems left. You can turn that mod back on in the instance's Content tab.").waitFor();
    assert.ok(existsSync(join(instanceDir(), "mods", "twin-a-1.0.jar.disabled")), "switched off on disk");
    assert.ok(!existsSync(join(instanceDir(), "mods", "twin-a-1.0.jar")));
    await fixed.getByRole("button", { name: exact("Play") }).click();
    await fixed.waitFor({ state: "hidden" });
  });

  it("shows the crash in a dialog away from the instance, and inline on its page", async () => {
    const dialog = dialogTitled(page, `${NAME} crashed`);
    await dialog.waitFor({ timeout: JOB_MS });
    const help = dialog.getByRole("region", { name: "Crash help" });
    await help.getByRole("heading", { name: "Minecraft ran out of memory" }).waitFor();
    await help.getByText("The log points clearly at this.").waitFor();
    await shot(page, "crash-dialog");
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "hidden" });

    await openInstance(page, NAME);
    const inline = page.locator(".instance-page").getByRole("region", { name: "Crash help" });
    await inline.getByRole("heading", { name: "Minecraft ran out of memory" }).waitFor();
    assert.equal(await dialogTitled(page, `${NAME} crashed`).count(), 0);
    await inline.getByRole("button", { name: "Dismiss" }).click();
    await inline.waitFor({ state: "hidden" });
  });
});
