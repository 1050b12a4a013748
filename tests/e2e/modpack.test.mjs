// Installing a catalogue modpack from the new-instance dialog reaches the
// instance builder of the running launcher: the test host's catalogue finds
// one Fabric modpack, the user searches, picks it, and the job builds it into
// an instance that the library then lists.
import assert from "node:assert/strict";
import { realpathSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { removeDir, startChromium, startHost, stopLauncher, tempDir, whatIsMissing } from "./launcher.mjs";

const missing = whatIsMissing({ needs: "host" });
if (missing && process.env.CI) {
  it("has the test host and Chromium", () => assert.fail(missing));
}

const PACK = "E2E Pack";
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

describe("modpack install from the new-instance dialog", { skip: missing ?? false }, () => {
  let dataDir, profileDir, host, context, page;

  before(async () => {
    dataDir = realpathSync(tempDir("tw-e2e-modpack-"));
    profileDir = tempDir("tw-e2e-chromium-");
    host = await startHost(dataDir);
    context = await startChromium(profileDir);
    context.setDefaultTimeout(15_000);
    page = context.pages()[0] ?? (await context.newPage());
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(host.address, { waitUntil: "load" });
  });

  after(async () => {
    await context?.close().catch(() => {});
    await stopLauncher(host?.child);
    for (const dir of [profileDir, dataDir]) removeDir(dir);
  });

  it("searches, picks the pack and shows the built instance in the library", async () => {
    const terms = page.locator('dialog[aria-labelledby="terms-title"]');
    await terms.getByRole("button", { name: "Accept and continue" }).click();
    await terms.waitFor({ state: "hidden" });

    await page.locator("section.library .empty").getByRole("button", { name: "New instance" }).click();
    const start = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "New instance" }) });
    await start.locator('[data-way="modpack"]').click();
    const dialog = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: "Install a modpack" }) });
    await dialog.waitFor();
    await dialog.getByLabel("Search Fabric modpacks on Modrinth").fill("e2e");
    const pack = dialog.locator(".pack", { has: page.locator(".way-title", { hasText: exact(PACK) }) });
    await pack.waitFor();
    assert.equal(await pack.locator(".pack-desc").textContent(), "A pack of the end-to-end host.");

    await pack.getByRole("button", { name: "Install" }).click();
    await dialog.waitFor({ state: "hidden" });

    const job = page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact(`Installing ${PACK}`) }) });
    await job.waitFor({ state: "visible" });
    const text = job.locator(".text");
    await text.waitFor({ timeout: 60_000 });
    assert.equal((await text.textContent()).trim(), "Done", "the job ended well");

    const card = page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(PACK) }) });
    await card.waitFor();
    assert.equal(await card.getAttribute("data-id"), "e2e-pack");
    assert.equal(await page.locator("section.library .count").textContent(), "1 instance");
  });
});
