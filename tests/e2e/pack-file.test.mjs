// Pack files chosen in the new-instance and import dialogs, against the test
// host's launcher: a damaged pack is refused in the dialog that chose it,
// under its button, and a Modrinth pack whose name does not end in .mrpack,
// or a dropped folder, goes where the launcher's inspection says it is.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, startSession } from "./session.mjs";
import { zipBytes } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const JOB_MS = 60_000;
// The launcher's refusal, worded by its kind (a file that is no zip) with
// the launcher's own text after the sentence.
const REFUSAL =
  "Damaged.mrpack is not a zip file, or it is damaged, so it cannot be read. " +
  "This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive";
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

const queueDialog = (page, answer) =>
  page.evaluate((answer) => window.__TW_HOST__.invoke("__test.queue_dialog", { answer }), answer);
const drop = (page, paths) =>
  page.evaluate((paths) => window.__TW_HOST__.invoke("__test.drop", { type: "drop", paths }), paths);

describe("pack files in the dialogs", { skip: missing ?? false }, () => {
  let s, page, damaged;

  before(async () => {
    s = await startSession("pack-file", { folders: ["scratch"], terms: true });
    page = s.page;
    damaged = join(s.scratch, "Damaged.mrpack");
    writeFileSync(damaged, "this is plain text, not a zip\n");
  });
  after(() => endSession(s));

  const dialogTitled = (title) => page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: exact(title) }) });

  const newInstance = () => page.locator("section.library").getByRole("button", { name: "New instance" }).first().click();

  async function fileStep() {
    await newInstance();
    await dialogTitled("New instance").locator('[data-way="file"]').click();
    const dialog = dialogTitled("Import from file");
    await dialog.waitFor();
    return dialog;
  }

  it("refuses a damaged pack chosen in Import from file under Open file, and the dialog stays", async () => {
    const dialog = await fileStep();
    await queueDialog(page, damaged);
    await dialog.getByRole("button", { name: "Open file" }).click();
    const note = dialog.locator(".zone").getByRole("alert");
    await note.waitFor({ timeout: JOB_MS });
    assert.equal((await note.textContent()).trim(), REFUSAL);
    assert.ok(await dialog.isVisible(), "the dialog is still open");
    assert.equal(await page.locator(".jobs .job").count(), 0, "no job was started");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
  });

  it("refuses a damaged pack chosen with Pack file… under its button, and the dialog stays", async () => {
    await newInstance();
    await dialogTitled("New instance").locator('[data-way="launcher"]').click();
    const dialog = dialogTitled("Import from another launcher");
    await dialog.waitFor();
    await queueDialog(page, damaged);
    await dialog.getByRole("button", { name: "Pack file…" }).click();
    const note = dialog.locator(".pickers + .failure");
    await note.waitFor({ timeout: JOB_MS });
    assert.equal((await note.textContent()).trim(), REFUSAL);
    assert.ok(await dialog.isVisible(), "the dialog is still open");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
  });

  it("installs a Modrinth pack saved without the .mrpack ending, by the kind the launcher answers", async () => {
    const saved = join(s.scratch, "Saved pack.mrpack.download");
    const index = {
      formatVersion: 1,
      game: "minecraft",
      versionId: "1.0",
      name: "Saved pack",
      files: [],
      dependencies: { minecraft: "1.21.4", "fabric-loader": "0.16.10" },
    };
    writeFileSync(saved, zipBytes({ "modrinth.index.json": JSON.stringify(index) }));
    const dialog = await fileStep();
    await queueDialog(page, saved);
    await dialog.getByRole("button", { name: "Open file" }).click();
    await dialog.waitFor({ state: "hidden", timeout: JOB_MS });
    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: /Saved pack/ }) });
    await job.waitFor({ timeout: JOB_MS });
  });

  it("hands a dropped folder to the import dialog", async () => {
    const folder = join(s.scratch, "old game");
    mkdirSync(join(folder, "mods"), { recursive: true });
    writeFileSync(join(folder, "options.txt"), "fov:0.5\n");
    const dialog = await fileStep();
    await drop(page, [folder]);
    const importing = dialogTitled("Import");
    await importing.waitFor({ timeout: JOB_MS });
    assert.match(await importing.locator(".from").textContent(), /old game/);
  });
});
