// Installing a catalogue modpack from the new-instance dialog reaches the
// instance builder of the running launcher: the test host's catalogue finds
// one Fabric modpack, the user searches, picks it, and the job builds it into
// an instance that the library then lists. Once over plain HTTP/1.1, once
// with the game's hosts and the catalogue behind nginx over TLS and HTTP/2,
// as the real hosts speak it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, startSession } from "./session.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const PACK = "E2E Pack";
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

for (const http2 of [false, true]) {
  describe(`modpack install from the new-instance dialog over ${http2 ? "HTTP/2" : "HTTP/1.1"}`, { skip: missing ?? false }, () => {
    let s, page;

    before(async () => {
      s = await startSession(http2 ? "modpack-h2" : "modpack", { env: http2 ? { TW_E2E_HTTP2: "1" } : {} });
      page = s.page;
    });

    after(() => endSession(s));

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
}
