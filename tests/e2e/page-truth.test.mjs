// The page tells the truth when what it saw is not all there is, against the
// test host: a game started before a reload is still running with its Stop;
// a download cut off is no progress and its failed files are said as they
// happen; in a browser nothing opens on the desktop without saying so; raw
// failures read as a sentence first; and a sign-in the desktop cannot open
// in a browser can still be finished from the copied link.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { zipBytes } from "./zip.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const JOB_MS = 60_000;
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const card = (page, name) => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(name) }) });
const jobCard = (page, label) => page.locator(".jobs .job", { has: page.locator(".label", { hasText: exact(label) }) });
const rail = (page, label) => page.locator("nav.rail button.item", { hasText: label });

// A Blank instance made through the command, waited for in the list and on
// its card.
async function makeInstance(page, name, minecraft = "1.21.4") {
  await pageApi(page, "createInstance", { name, minecraft, preset: "blank", path: null });
  const made = await waitFor("the new instance", async () => (await pageApi(page, "listInstances")).find((i) => i.name === name), JOB_MS);
  await card(page, name).waitFor();
  return made.id;
}

const openInstance = async (page, name) => {
  await rail(page, "Library").click();
  await card(page, name).getByRole("link", { name: `Open ${name}` }).click();
  await page.locator(".instance-page header.head").getByRole("heading", { name: exact(name) }).waitFor();
};

describe("a reload while a game runs", { skip: missing ?? false }, () => {
  let s, page;
  const NAME = "Reload road";
  const statusBar = () => page.getByRole("region", { name: "Game status" }).locator(".bar");

  before(async () => {
    s = await startSession("reload", { terms: true });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("shows the game that runs as running after the page loads again, and stops it", async () => {
    await card(page, NAME).getByRole("button", { name: "Play" }).click();
    await card(page, NAME).getByRole("button", { name: "Stop the game" }).waitFor({ timeout: JOB_MS });
    await waitFor("the launcher's running flag", async () => (await pageApi(page, "listInstances")).some((i) => i.running));

    await page.reload({ waitUntil: "load" });
    const c = card(page, NAME);
    await c.getByRole("button", { name: "Stop the game" }).waitFor();
    assert.equal(await c.locator(".state .line").textContent(), "Playing now");
    assert.equal(await c.getByRole("button", { name: "Play" }).count(), 0, "no Play for a game that runs");
    assert.equal(await c.getByRole("status").locator(".stage").textContent(), "Running");
    await statusBar().waitFor();
    assert.equal(await statusBar().locator(".name").textContent(), NAME);
    assert.equal(await statusBar().locator(".doing").textContent(), "Running");
    await statusBar().getByRole("button", { name: "Log" }).waitFor();
    await page.locator("nav.rail button.running[title='Game running']").waitFor();

    await statusBar().getByRole("button", { name: "Stop" }).click();
    await statusBar().waitFor({ state: "detached", timeout: JOB_MS });
    await c.getByRole("button", { name: "Play" }).waitFor();
    assert.equal(await c.locator(".state .line").textContent(), "Ready");
    assert.equal((await pageApi(page, "listInstances")).some((i) => i.running), false, "the game is gone");
  });

  it("comes back to the instance page and its tab after a reload", async () => {
    await openInstance(page, NAME);
    await page.locator(".instance-page .tabs").getByRole("tab", { name: "Files" }).click();
    for (let i = 0; i < 2; i++) {
      const again = await page.reload({ waitUntil: "load" });
      assert.equal(again.status(), 200);
      await page.locator(".instance-page header.head").getByRole("heading", { name: exact(NAME) }).waitFor();
      assert.equal(await page.locator(".instance-page .tabs [role=tab][aria-selected=true]").textContent().then((t) => t.trim()), "Files");
    }
    // Back in the library, a reload stays there.
    await page.locator(".instance-page").getByRole("button", { name: "Library" }).click();
    await page.reload({ waitUntil: "load" });
    await card(page, NAME).waitFor();
  });
});

describe("the log of a game that runs across a reload", { skip: missing ?? false }, () => {
  let s, page;
  const NAME = "Log road";
  const TICKS = 40;
  const ticks = (n) => Array.from({ length: n }, (_, i) => `tick ${i + 1}`);

  before(async () => {
    s = await startSession("log-reload", {
      folders: ["scratch"],
      // A line every 100 ms, then the game stays up until it is stopped.
      env: ({ scratch }) => {
        const script = join(scratch, "game-script");
        const lines = ticks(TICKS).map((t) => `out ${Buffer.from(`${t}\n`).toString("hex")}\nsleep 100`);
        writeFileSync(script, `${lines.join("\n")}\nsleep 120000\n`);
        return { FAKE_JAVA_SCRIPT: script };
      },
      // What Copy hands over, kept where the test reads it.
      onContext: (context) =>
        context.addInitScript(() => {
          window.__twCopied = [];
          Object.defineProperty(navigator, "clipboard", {
            configurable: true,
            value: { writeText: async (text) => void window.__twCopied.push(text), readText: async () => "" },
          });
        }),
      terms: true,
    });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("shows the whole run in the Logs tab after a reload, each line once, copies it all and keeps it after Stop", async () => {
    await card(page, NAME).getByRole("button", { name: "Play" }).click();
    await card(page, NAME).getByRole("button", { name: "Stop the game" }).waitFor({ timeout: JOB_MS });
    const id = await card(page, NAME).getAttribute("data-id");
    // Part of the run is over before the page loads again.
    await waitFor("the first lines", async () => (await pageApi(page, "gameLog", id)).includes("tick 8"), JOB_MS);
    await page.reload({ waitUntil: "load" });
    await card(page, NAME).getByRole("button", { name: "Stop the game" }).waitFor();
    await openInstance(page, NAME);
    await page.locator(".instance-page .tabs").getByRole("tab", { name: "Logs" }).click();
    const box = page.locator(".logs-tab [role=log]");
    await box.locator(".line", { hasText: exact(`tick ${TICKS}`) }).waitFor({ timeout: JOB_MS });

    const kept = await pageApi(page, "gameLog", id);
    assert.deepEqual(
      kept.filter((l) => l.startsWith("tick ")),
      ticks(TICKS),
      "the launcher kept the whole run",
    );
    const shown = await box.locator(".line").allTextContents();
    assert.deepEqual(shown, kept, "the tab shows what the launcher kept, no line missing and none twice");
    assert.equal(await page.locator(".logs-tab .count").textContent(), `${kept.length} lines`);

    await page.locator(".logs-tab").getByRole("button", { name: "Copy" }).click();
    await waitFor("the copy", () => page.evaluate(() => window.__twCopied.length === 1));
    assert.equal(await page.evaluate(() => window.__twCopied[0]), kept.join("\n"));

    await page.locator(".instance-page header.head").getByRole("button", { name: "Stop the game" }).click();
    await page.locator(".instance-page header.head").getByRole("button", { name: "Play" }).waitFor({ timeout: JOB_MS });
    assert.deepEqual(await box.locator(".line").allTextContents(), kept, "the whole run stays after Stop");
  });
});

describe("the steps a game reached across a reload and in a new tab", { skip: missing ?? false }, () => {
  let s, page;
  const NAME = "Steps road";
  const bar = (p) => p.getByRole("region", { name: "Game status" }).locator(".bar");
  // Each step of the bar: its label and figure, and whether it is reached.
  const steps = (p) =>
    bar(p)
      .locator(".phases li")
      .evaluateAll((items) => items.map((li) => `${li.classList.contains("on") ? "on" : "off"} ${li.textContent.replace(/\s+/g, " ").trim()}`));

  before(async () => {
    s = await startSession("steps-reload", {
      folders: ["scratch"],
      // The game tells of Fabric's start as the in-game client does (at an
      // epoch before the launch: 0 s), then stays up until it is stopped.
      env: ({ scratch }) => {
        const script = join(scratch, "game-script");
        const mark = Buffer.from(`${JSON.stringify({ mark: "prelaunch", epoch_ms: 1 })}\n`).toString("hex");
        writeFileSync(script, `append logs/tarnwick-markers.jsonl ${mark}\nsleep 120000\n`);
        return { FAKE_JAVA_SCRIPT: script };
      },
      terms: true,
    });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("shows the same steps reached after a reload and in a new tab as before", async () => {
    await card(page, NAME).getByRole("button", { name: "Play" }).click();
    await card(page, NAME).getByRole("button", { name: "Stop the game" }).waitFor({ timeout: JOB_MS });
    await waitFor("the game's own mark", async () => (await steps(page))[1] === "on Fabric 0.0 s", JOB_MS);
    const reached = await steps(page);
    assert.match(reached[0], /^on Java \d+\.\d s$/);
    assert.deepEqual(reached.slice(2), ["off Minecraft –", "off Resources –", "off Title screen –"]);
    const doing = await bar(page).locator(".doing").textContent();

    await page.reload({ waitUntil: "load" });
    await bar(page).waitFor();
    assert.deepEqual(await steps(page), reached, "the steps after a reload");
    assert.equal(await bar(page).locator(".doing").textContent(), doing);

    const tab = await s.context.newPage();
    await tab.setViewportSize({ width: 1280, height: 800 });
    await tab.goto(s.launcher.address, { waitUntil: "load" });
    await bar(tab).waitFor();
    assert.deepEqual(await steps(tab), reached, "the steps in a new tab");
    await tab.close();

    await bar(page).getByRole("button", { name: "Stop" }).click();
    await bar(page).waitFor({ state: "detached", timeout: JOB_MS });
  });
});

describe("failed job cards beside the controls", { skip: missing ?? false }, () => {
  let s, page;
  const NAME = "Covered road";

  // Every control of the view whose visible part lies under a job card, at
  // the view's present scroll.
  const coveredControls = () =>
    page.evaluate(() => {
      const cards = [...document.querySelectorAll(".jobs .job")].map((c) => c.getBoundingClientRect());
      const view = document.querySelector("main").getBoundingClientRect();
      const meet = (a, b) => {
        const left = Math.max(a.left, b.left);
        const top = Math.max(a.top, b.top);
        const right = Math.min(a.right, b.right);
        const bottom = Math.min(a.bottom, b.bottom);
        return right > left && bottom > top ? { left, top, right, bottom } : null;
      };
      const covered = [];
      for (const el of document.querySelectorAll("main :is(button, a[href], input, select, textarea, [tabindex='0'], [role=switch])")) {
        const seen = meet(el.getBoundingClientRect(), view);
        if (!seen || getComputedStyle(el).visibility === "hidden") continue;
        if (cards.some((card) => meet(seen, card)))
          covered.push(el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40) || el.tagName);
      }
      return covered;
    });

  // From the top of the view to its end, a window's height at a time.
  async function noneCoveredWhileScrolling(where) {
    const heights = await page.evaluate(() => {
      const main = document.querySelector("main");
      main.scrollTop = 0;
      return { total: main.scrollHeight, step: main.clientHeight };
    });
    for (let top = 0; ; top += heights.step / 2) {
      await page.evaluate((y) => (document.querySelector("main").scrollTop = y), top);
      await page.waitForTimeout(50);
      assert.deepEqual(await coveredControls(), [], `${where}, scrolled to ${top}`);
      if (top >= heights.total) break;
    }
  }

  before(async () => {
    s = await startSession("covered", { viewport: { width: 1100, height: 720 }, terms: true });
    page = s.page;
    await makeInstance(page, NAME);
    // Versions the game's list does not have: each job fails and its card
    // stays until it is dismissed.
    for (const name of ["Failing one", "Failing two"])
      await pageApi(page, "createInstance", { name, minecraft: "1.21.1", preset: "blank", path: null });
    await waitFor("two failed cards", async () => (await page.locator(".jobs .job.bad").count()) === 2, JOB_MS);
  });
  after(() => endSession(s));

  it("keeps every control of the library, an instance and the settings out from under them", async () => {
    await rail(page, "Library").click();
    await card(page, NAME).waitFor();
    await noneCoveredWhileScrolling("library");
    await openInstance(page, NAME);
    await noneCoveredWhileScrolling("instance page");
    await rail(page, "Settings").click();
    await page.getByRole("button", { name: "Free up space…" }).waitFor();
    await noneCoveredWhileScrolling("settings");
    assert.equal(await page.locator(".jobs .job.bad").count(), 2, "the cards are still there");
  });

  it("gives the view its room back once the cards are dismissed", async () => {
    // The cards' room is beside the view: its content's width comes back.
    const room = () =>
      page.evaluate(() => {
        const main = document.querySelector("main");
        return main.clientWidth - parseFloat(getComputedStyle(main).paddingRight);
      });
    const before = await room();
    const cards = page.locator(".jobs .job.bad");
    while ((await cards.count()) > 0) await cards.first().getByRole("button", { name: "Dismiss" }).click();
    await waitFor("the room back", async () => (await room()) > before);
  });
});

describe("a download whose network is cut", { skip: missing ?? false }, () => {
  let s, page, release;

  before(async () => {
    s = await startSession("cut", {
      folders: ["scratch"],
      // The game's assets never arrive; its library waits for the test, so
      // the job still runs after they failed.
      env: ({ scratch }) => {
        release = join(scratch, "release");
        return { FAKE_CUT_FILES: "/assets/", FAKE_HELD_FILES: "/libraries/", FAKE_HELD_UNTIL: release };
      },
      // Every percentage the job card showed, and whether it said files failed then.
      onContext: (context) =>
        context.addInitScript(() => {
          window.__twSeen = [];
          new MutationObserver(() => {
            const job = document.querySelector(".jobs .job:not(.good):not(.bad)");
            const num = job?.querySelector(".stage .num")?.textContent?.trim();
            if (!num) return;
            const failures = job.querySelector(".failures")?.textContent ?? "";
            const last = window.__twSeen.at(-1);
            if (!last || last.num !== num || last.failures !== failures) window.__twSeen.push({ num, failures });
          }).observe(document, { subtree: true, childList: true, characterData: true });
        }),
      terms: true,
    });
    page = s.page;
  });
  after(() => endSession(s));

  it("counts only the files that arrived, says which failed while it runs, and fails", async () => {
    const NAME = "Cut road";
    await pageApi(page, "createInstance", { name: NAME, minecraft: "1.21.4", preset: "blank", path: null });
    const job = jobCard(page, `Creating ${NAME}`);
    await job.locator(".failures", { hasText: exact("2 files failed") }).waitFor({ timeout: JOB_MS });
    const percent = (num) => Number(/^(\d+)%/.exec(num)?.[1]);
    const seen = await page.evaluate(() => window.__twSeen);
    const failedAt = seen.findIndex((v) => v.failures);
    assert.ok(failedAt > 0, `a percentage before the failures: ${JSON.stringify(seen)}`);
    // The failed files moved the bar no further.
    assert.equal(percent(seen[failedAt].num), percent(seen[failedAt - 1].num), JSON.stringify(seen));
    assert.ok(percent(seen[failedAt].num) < 100, JSON.stringify(seen));
    assert.equal(percent(await job.locator(".stage .num").textContent()), percent(seen[failedAt].num));

    writeFileSync(release, "");
    await page.locator(".jobs .job.bad", { has: page.locator(".label", { hasText: exact(`Creating ${NAME}`) }) }).waitFor({ timeout: JOB_MS });
    assert.match(await job.locator(".text.detail").textContent(), /assets/, "the failure names the file that did not come");
  });
});

describe("the page in a browser, with a game that crashes without a report", { skip: missing ?? false }, () => {
  let s, page;
  const NAME = "Browser road";
  const NEEDS_WINDOW = "Opening this needs the launcher's own window. Open Tarnwick on this computer's desktop to do this.";

  before(async () => {
    s = await startSession("browser", {
      folders: ["scratch"],
      env: ({ scratch }) => {
        const script = join(scratch, "game-script");
        writeFileSync(script, `out ${Buffer.from("[e2e] fake game started\n").toString("hex")}\nexit 1\n`);
        return { TW_E2E_BROWSER_PAGE: "1", FAKE_JAVA_SCRIPT: script };
      },
      terms: true,
    });
    page = s.page;
    await makeInstance(page, NAME);
  });
  after(() => endSession(s));

  it("offers no crash report to open after a crash that wrote none", async () => {
    await card(page, NAME).getByRole("button", { name: "Play" }).click();
    const dialog = page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: exact(`${NAME} crashed`) }) });
    await dialog.waitFor({ timeout: JOB_MS });
    const help = dialog.getByRole("region", { name: "Crash help" });
    await help.getByRole("button", { name: "Dismiss" }).waitFor();
    assert.equal(await help.getByRole("button", { name: "Open crash report" }).count(), 0);
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "hidden" });
  });

  it("says that opening the instance folder and the logs folder needs the launcher's window", async () => {
    await openInstance(page, NAME);
    const instancePage = page.locator(".instance-page");
    const folderButton = instancePage.getByRole("button", { name: "Open instance folder" });
    await folderButton.click();
    const said = instancePage.getByRole("alert").filter({ hasText: exact(NEEDS_WINDOW) });
    await said.waitFor();
    // By its button, not at the foot of the page.
    const [button, line] = [await folderButton.boundingBox(), await said.boundingBox()];
    assert.ok(line.y - (button.y + button.height) < 40, `the sentence stands ${line.y - button.y - button.height} px under its button`);
    assert.ok(line.x + line.width > button.x, "and reaches under it");

    await instancePage.locator(".tabs[role=tablist]").first().getByRole("tab", { name: "Logs" }).click();
    const logs = page.locator(".logs-tab");
    await logs.getByRole("button", { name: "Logs folder" }).click();
    await logs.getByRole("alert").filter({ hasText: exact(NEEDS_WINDOW) }).waitFor();
  });
});

describe("failures told in words", { skip: missing ?? false }, () => {
  let s, page, scratch;

  before(async () => {
    s = await startSession("words", { folders: ["scratch"], terms: true });
    ({ page, scratch } = s);
    await makeInstance(page, "Words road");
  });
  after(() => endSession(s));

  it("words the versions that did not load by the failure's kind when the catalogue has no such project", async () => {
    await rail(page, "Browse").click();
    const view = page.locator("section.browse");
    const row = view.locator(".result", { has: page.locator(".name", { hasText: exact("E2E Mod 2") }) });
    await row.getByRole("button", { name: "Pick a version of E2E Mod 2" }).click();
    const alert = view.locator(".versions").getByRole("alert");
    await alert.waitFor({ timeout: JOB_MS });
    // Worded by its kind, as the failed install's card words it.
    assert.match(await alert.locator(".err").textContent(), /does not have what the launcher asked for \(404 Not Found\)/);
    assert.match(await alert.locator(".detail").textContent(), /404 Not Found/, "the launcher's text is the detail");
  });

  it("does not call a catalogue look-up a file in the failed install's card", async () => {
    const view = page.locator("section.browse");
    const row = view.locator(".result", { has: page.locator(".name", { hasText: exact("E2E Mod 2") }) });
    await row.getByRole("button", { name: "Install" }).click();
    const failed = page.locator(".jobs .job.bad");
    await failed.waitFor({ timeout: JOB_MS });
    const [sentence, detail] = await failed.locator(".text").allTextContents();
    assert.doesNotMatch(sentence, /file/i, sentence);
    assert.match(sentence, /does not have what the launcher asked for \(404 Not Found\)/);
    assert.match(detail, /404 Not Found/);
    await failed.getByRole("button", { name: "Dismiss" }).click();
    await failed.waitFor({ state: "detached" });
  });

  it("explains a dropped pack for a Minecraft version the game's list does not have", async () => {
    const pack = join(scratch, "Future.mrpack");
    const index = {
      formatVersion: 1,
      game: "minecraft",
      versionId: "1.0",
      name: "Future pack",
      files: [],
      dependencies: { minecraft: "1.21.1", "fabric-loader": "0.16.10" },
    };
    writeFileSync(pack, zipBytes({ "modrinth.index.json": JSON.stringify(index) }));
    await rail(page, "Library").click();
    await page.evaluate((paths) => window.__TW_HOST__.invoke("__test.drop", { type: "drop", paths }), [pack]);
    const failed = page.locator(".jobs .job.bad");
    await failed.waitFor({ timeout: JOB_MS });
    assert.deepEqual(await failed.locator(".text").allTextContents(), [
      "Minecraft 1.21.1 is not in the game's version list, so it cannot be installed. Choose a version from the list, or update the launcher if that version is new.",
      "unknown Minecraft version 1.21.1",
    ]);
  });
});

describe("signing in on a desktop without a browser", { skip: missing ?? false }, () => {
  let s, page;

  before(async () => {
    s = await startSession("no-browser", {
      env: { FAKE_NO_BROWSER: "1" },
      onContext: (context, { launcher }) =>
        context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: launcher.origin }),
      terms: true,
    });
    page = s.page;
  });
  after(() => endSession(s));

  it("says the link could not be opened, copies it, and the sign-in ends from any browser", async () => {
    const me = page.getByRole("button", { name: "Switch account" });
    await me.click();
    await page.getByRole("menu", { name: "Accounts" }).getByRole("menuitem", { name: "Add Microsoft account" }).click();
    const job = jobCard(page, "Signing in with Microsoft");
    const signIn = job.locator(".sign-in");
    await signIn.waitFor({ timeout: JOB_MS });
    assert.equal(
      await signIn.locator(".what").textContent(),
      "No browser could be opened from here. Open this link in any browser to sign in:",
    );
    const link = await signIn.locator(".link").textContent();
    assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/consumers\/oauth2\/v2\.0\/authorize\?/);
    await signIn.getByRole("button", { name: "Copy link" }).click();
    await signIn.getByRole("status").filter({ hasText: exact("Copied") }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);

    // Any browser: another tab follows the copied link to the end.
    const other = await s.context.newPage();
    await other.goto(link, { waitUntil: "load" }).catch(() => {});
    await other.close();
    await job.locator(".text", { hasText: exact("Done") }).waitFor({ timeout: JOB_MS });
    await waitFor("the rail's account", async () => (await me.getAttribute("title")) === "Playing as Alex");
  });
});
