// The page frame in headless Chromium against the real launcher over its
// browser transport, from a fresh data directory: the terms dialog blocks the
// first start until it is accepted and stays away afterwards, every finished
// start-up adds its line to startup.log, each theme paints the page in its
// own background colour, the rail scrolls by itself in a short window; and
// Quit on the terms ends the launcher serving the browser.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { decodePng } from "./png.mjs";

const missing = failOnCi(whatIsMissing(), "the launcher and Chromium");

const TERMS_VERSION = "2026-10-25/2026-10-25";
const TERMS = 'dialog[aria-labelledby="terms-title"]';
const STARTUP_LINE = /^(\d+) ui_ready_ms=(\d+)$/;

describe("page frame", { skip: missing ?? false }, () => {
  let s, dataDir, launcher, page;
  const settingsFile = () => join(dataDir, "settings.json");
  const startupLines = () => {
    const file = join(dataDir, "startup.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  };
  // The rail button of a view, by its label.
  const railItem = (label) => page.locator("nav.rail button.item", { hasText: label });
  // A click where the pointer is, as a user's: no waiting for the target to
  // become clickable, so a modal dialog in the way takes it.
  const clickAt = async (locator) => {
    const box = await locator.boundingBox();
    assert.ok(box, "the target is laid out");
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  };
  const api = (method, ...args) => pageApi(page, method, ...args);

  before(async () => {
    s = await startSession("frame", {
      program: "launcher",
      viewport: { width: 1100, height: 720 },
      // Whether the terms dialog was open at any moment of a page's life, even
      // for one frame.
      onContext: (context) =>
        context.addInitScript((selector) => {
          window.__twTermsShown = false;
          new MutationObserver(() => {
            if (document.querySelector(selector)?.open) window.__twTermsShown = true;
          }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
        }, TERMS),
      load: false,
    });
    ({ dataDir, launcher, page } = s);
  });

  after(() => endSession(s));

  it("blocks the first start with the terms until they are accepted", async () => {
    await page.goto(launcher.address, { waitUntil: "load" });
    const dialog = page.locator(TERMS);
    await dialog.waitFor({ state: "visible" });
    assert.equal(await dialog.locator("h2").textContent(), "Before you start");
    const before = existsSync(settingsFile()) ? JSON.parse(readFileSync(settingsFile(), "utf8")) : {};
    assert.ok(!before.accepted_terms, "nothing is accepted before the user accepts");

    // Neither Escape (Chromium lets a second one close a modal dialog despite
    // the refused cancel), nor a shortcut, nor the rest of the page gets past
    // it: the dialog is not closed even for the moment before a reopening.
    await dialog.evaluate((d) => {
      window.__twTermsClosings = 0;
      d.addEventListener("close", () => window.__twTermsClosings++);
    });
    await page.keyboard.press("Escape");
    assert.equal(await dialog.evaluate((d) => d.open), true, "Escape leaves the dialog open");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.waitForTimeout(100);
    assert.equal(await dialog.evaluate((d) => d.open), true, "Escape again leaves the dialog open");
    assert.equal(await page.evaluate(() => window.__twTermsClosings), 0, "no Escape closes the dialog");
    await page.keyboard.press("Control+n");
    await page.waitForTimeout(200);
    assert.equal(await page.locator("dialog.modal[open]").count(), 0, "Ctrl+N opens no dialog over the terms");
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await clickAt(railItem("Settings"));
    assert.equal(await railItem("Library").getAttribute("aria-current"), "page", "the rail is out of reach");
    assert.equal(await railItem("Settings").getAttribute("aria-current"), null);

    await dialog.getByRole("button", { name: "Accept and continue" }).click();
    await dialog.waitFor({ state: "hidden" });
    const saved = JSON.parse(readFileSync(settingsFile(), "utf8"));
    assert.equal(saved.accepted_terms, TERMS_VERSION);

    // The same click now reaches the rail.
    await clickAt(railItem("Settings"));
    assert.equal(await railItem("Settings").getAttribute("aria-current"), "page");
    await railItem("Library").click();
  });

  it("writes one startup.log line per finished start-up", async () => {
    const first = await waitFor("the first start-up line", () => startupLines().split("\n").filter(Boolean).length >= 1);
    assert.ok(first);
    const sentAt = Date.now();
    await page.reload({ waitUntil: "load" });
    await waitFor("the second start-up line", () => startupLines().split("\n").filter(Boolean).length >= 2);

    const text = startupLines();
    assert.ok(text.endsWith("\n"), "each line ends with a line feed");
    const lines = text.slice(0, -1).split("\n");
    assert.equal(lines.length, 2, text);
    const parsed = lines.map((line) => {
      const m = STARTUP_LINE.exec(line);
      assert.ok(m, `line ${JSON.stringify(line)}`);
      return { at: Number(m[1]), ui: Number(m[2]) };
    });
    assert.ok(parsed[1].at >= sentAt - 1000 && parsed[1].at <= Date.now() + 1000, "the line carries the current time");
    assert.ok(parsed[1].at >= parsed[0].at);
    // Milliseconds since the launcher started: growing with each start-up.
    assert.ok(parsed[0].ui > 0 && parsed[1].ui >= parsed[0].ui, JSON.stringify(parsed));
    assert.ok(parsed[1].ui - parsed[0].ui >= parsed[1].at - parsed[0].at - 1000);
  });

  it("does not show the accepted terms again, not even for a moment", async () => {
    // The reload of the test before is a start with the terms accepted.
    assert.equal(await page.evaluate(() => window.__twTermsShown), false);
    assert.equal(await page.locator(TERMS).evaluate((d) => d.open), false);
  });

  it("shows the agreement again, as changed, when an older version was accepted", async () => {
    const settings = JSON.parse(readFileSync(settingsFile(), "utf8"));
    await api("setSettings", { ...settings, accepted_terms: "2025-01-01/2025-01-01" });
    await page.reload({ waitUntil: "load" });
    const dialog = page.locator(TERMS);
    await dialog.waitFor({ state: "visible" });
    assert.equal(await dialog.locator("h2").textContent(), "The agreement changed");
    await dialog.getByRole("button", { name: "Accept and continue" }).click();
    await dialog.waitFor({ state: "hidden" });
    assert.equal(JSON.parse(readFileSync(settingsFile(), "utf8")).accepted_terms, TERMS_VERSION);
  });

  it("says that choosing a file needs the launcher's window, where the browser has no native dialog", async () => {
    await page.keyboard.press("Control+n");
    const dialog = page.locator("dialog.modal[open]");
    await dialog.locator('[data-way="file"]').click();
    await dialog.getByRole("button", { name: "Open file" }).click();
    await dialog.getByRole("alert").filter({ hasText: "needs the launcher's own window" }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "hidden" });

    // On the skins page the sentence stands by the button that asked, not
    // at the top of the page.
    await railItem("Skins").click();
    const panel = page.locator(".skins-view section.panel", { has: page.locator("h2", { hasText: "Your skin" }) });
    await panel.getByRole("button", { name: "Add to library" }).click();
    await panel.getByRole("alert").filter({ hasText: "needs the launcher's own window" }).waitFor();
    assert.equal(await page.locator(".skins-view").getByRole("alert").count(), 1, "one sentence, by the button");
    await railItem("Library").click();
  });

  it("scrolls the rail on its own at 200 % zoom and never the shell", async () => {
    // 1280 by 600 at 200 %: 640 by 300 CSS pixels, shorter than the rail's
    // compact items (at 640 by 400 they all fit: reach.test.mjs).
    await page.setViewportSize({ width: 640, height: 300 });
    try {
      const items = page.locator("nav.rail .items");
      const fits = await items.evaluate((el) => el.scrollHeight <= el.clientHeight);
      assert.equal(fits, false, "the views do not all fit: the test shows the short window");
      await railItem("Library").focus();
      for (let i = 0; i < 7; i++) await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Settings");
      const seen = await page.evaluate(() => {
        const scrolled = [document.scrollingElement, document.body, document.getElementById("app"), document.querySelector(".shell")]
          .filter((el) => el && (el.scrollTop !== 0 || el.scrollLeft !== 0))
          .map((el) => el.className || el.tagName);
        const inside = (el) => {
          const r = el.getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
        };
        return {
          scrolled,
          railScroll: document.querySelector("nav.rail .items").scrollTop,
          settings: inside(document.activeElement),
          account: inside(document.querySelector("nav.rail button.me")),
        };
      });
      assert.deepEqual(seen.scrolled, [], "nothing around the rail scrolled");
      assert.ok(seen.railScroll > 0, "the rail's views scrolled to Settings");
      assert.equal(seen.settings, true, "Settings is in sight");
      assert.equal(seen.account, true, "the account button stays in sight");
      // Still a working rail: the focused item opens its view.
      await page.keyboard.press("Enter");
      assert.equal(await railItem("Settings").getAttribute("aria-current"), "page");
      await railItem("Library").click();
    } finally {
      await page.setViewportSize({ width: 1100, height: 720 });
    }
  });

  it("serves the page's icon below its own address, and the browser asks for no other", async () => {
    const asked = [];
    const seen = (response) => {
      if (/icon|\.ico$/.test(response.url())) asked.push([new URL(response.url()).pathname, response.status()]);
    };
    page.on("response", seen);
    await page.reload({ waitUntil: "load" });
    const href = await page.locator('link[rel="icon"]').getAttribute("href");
    const status = await page.evaluate((href) => fetch(href).then((r) => r.status), href);
    page.off("response", seen);
    assert.equal(status, 200, `the icon ${href}`);
    assert.ok(!asked.some(([path, code]) => code >= 400), JSON.stringify(asked));
  });

  it("paints each theme's page background", async () => {
    const themes = [
      ["dark", [0x17, 0x18, 0x1d]],
      ["oled", [0x00, 0x00, 0x00]],
      ["light", [0xf4, 0xf2, 0xed]],
    ];
    const folder = artifactDir("themes");
    for (const [theme, rgb] of themes) {
      const settings = await api("getSettings");
      await api("setSettings", { ...settings, theme });
      await page.reload({ waitUntil: "load" });
      // The settings arrive, the attribute is set and the root's fade ends.
      await page.waitForFunction(
        ([theme, css]) =>
          document.documentElement.dataset.theme === theme &&
          getComputedStyle(document.documentElement).backgroundColor === css,
        [theme, `rgb(${rgb.join(", ")})`],
      );
      const png = await page.screenshot({ animations: "disabled" });
      writeFileSync(join(folder, `${theme}.png`), png);
      const image = decodePng(png);
      // The page background shows where the frame draws nothing of its own:
      // the bottom right corner of the view area, above any status bar.
      const spot = await page.evaluate(() => {
        const main = document.querySelector(".stage main")?.getBoundingClientRect();
        return main ? { x: Math.floor(main.right) - 4, y: Math.floor(main.bottom) - 4 } : null;
      });
      assert.ok(spot, "the view area is there");
      assert.deepEqual(image.pixel(spot.x, spot.y).slice(0, 3), rgb, `${theme} at ${spot.x},${spot.y}`);
      assert.equal(JSON.parse(readFileSync(settingsFile(), "utf8")).theme, theme, "the theme is saved");
    }
  });
});

describe("quitting from the terms in a browser", { skip: missing ?? false }, () => {
  let s;

  before(async () => {
    s = await startSession("frame-quit", { program: "launcher" });
  });

  after(() => endSession(s));

  it("ends the serving launcher and says that it has quit", async () => {
    const { page, launcher } = s;
    const exited = new Promise((resolve) => launcher.child.once("exit", (code) => resolve(code)));
    const dialog = page.locator(TERMS);
    await dialog.waitFor({ state: "visible" });
    await dialog.getByRole("button", { name: "Quit" }).click();
    await dialog.getByRole("status").filter({ hasText: "Tarnwick has quit. You can close this tab." }).waitFor();
    assert.equal(await exited, 0, "the launcher ended by itself, without an error");
    assert.equal(await dialog.getByRole("button", { name: "Accept and continue" }).isDisabled(), true);
    assert.equal(await dialog.evaluate((d) => d.open), true, "the terms stay up: nothing was accepted");
    const file = join(s.dataDir, "settings.json");
    const saved = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
    assert.ok(!saved.accepted_terms, "nothing was saved as accepted");
  });
});
