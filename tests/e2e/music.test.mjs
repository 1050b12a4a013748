// The music view and the player bar in headless Chromium against the real
// launcher: a folder of generated tracks added through the view, played and
// sought over the asset route (Range requests answered with 206), the
// position brought back paused after a reload, and the search field's own
// matches. Then the test host on a private session bus with a fake media
// player: the bar shows its item and "Next" reaches it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";
import { wav } from "./wav.mjs";

const missing = failOnCi(whatIsMissing(), "the launcher and Chromium");

const TONES = ["Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"].map((n) => `${n} Tone`);
const SECONDS = 20;

// The browser transport has no native folder picker (it says so, and its
// dialogs read as cancelled); this stands in for one, the user choosing
// `window.__twPick`.
function answerFolderPicker() {
  const define = Object.defineProperty;
  Object.defineProperty = function (target, key, descriptor) {
    if (target === window && key === "__TW_HOST__" && descriptor && descriptor.value) {
      const host = descriptor.value;
      const dialog = async (kind, options) => (options && options.directory && window.__twPick ? window.__twPick : host.dialog(kind, options));
      descriptor = { ...descriptor, value: Object.freeze({ ...host, dialog, nativeDialogs: true }) };
    }
    return define.call(Object, target, key, descriptor);
  };
}

describe("music view", { skip: missing ?? false }, () => {
  let s, dataDir, musicDir, page;
  const assetAnswers = [];
  const bar = () => page.locator("section.bar");

  before(async () => {
    s = await startSession("music", {
      program: "launcher",
      folders: ["songs"],
      env: ({ songs }) => {
        musicDir = join(songs, "Tones");
        mkdirSync(musicDir);
        TONES.forEach((name, i) => writeFileSync(join(musicDir, `${name}.wav`), wav(SECONDS, 220 + 40 * i)));
        return {};
      },
      viewport: { width: 1200, height: 800 },
      onContext: async (context) => {
        await context.addInitScript(answerFolderPicker);
        await context.addInitScript((dir) => (window.__twPick = dir), musicDir);
      },
      onPage: (page) =>
        page.on("response", (r) => {
          if (r.url().includes("/asset/")) assetAnswers.push({ status: r.status(), range: r.request().headers().range ?? null });
        }),
      terms: true,
    });
    ({ dataDir, page } = s);
  });

  after(() => endSession(s));

  it("adds a folder through the view, plays a song and seeks with Range requests", async () => {
    await page.locator("nav.rail button.item", { hasText: "Music" }).click();
    await page.getByText("Your music, while you play").waitFor();
    await page.locator("aside").getByRole("button", { name: "Add a music folder" }).click();
    const row = page.locator("aside .row", { hasText: "Tones" });
    // The folder shows at once; its songs once the launcher has walked it.
    await row.waitFor();
    await row.locator(".sub", { hasText: `Playlist · ${TONES.length} songs` }).waitFor();
    const settings = JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8"));
    assert.deepEqual(settings.music_folders, [musicDir]);

    await row.click();
    assert.equal(await page.locator(".page .head-text h2").textContent(), "Tones");
    await page.locator(".page tr.song", { hasText: "Gamma Tone" }).click();
    await bar().getByRole("button", { name: "Pause" }).waitFor();
    assert.equal(await bar().getAttribute("aria-label"), "Now playing");
    assert.equal(await bar().locator(".text strong").textContent(), "Gamma Tone");
    await waitFor("the time to move", async () => !(await bar().locator(".time").textContent()).startsWith("0:00"));

    await bar()
      .locator('input[aria-label="Position in the song"]')
      .evaluate((el) => {
        el.value = "12";
        el.dispatchEvent(new Event("input", { bubbles: true }));
      });
    await waitFor("the seek", async () => /^0:1[2-9] \/ 0:20$/.test(await bar().locator(".time").textContent()));
    assert.ok(assetAnswers.length > 0, "the song came over the asset route");
    assert.ok(
      assetAnswers.some((a) => a.status === 206 && a.range),
      `a Range request answered with 206: ${JSON.stringify(assetAnswers)}`,
    );
    writeFileSync(join(artifactDir("music"), "playing.png"), await page.screenshot({ animations: "disabled" }));

    await bar().getByRole("button", { name: "Pause" }).click();
    await bar().getByRole("button", { name: "Play" }).waitFor();
  });

  it("brings the last song and position back after a reload without playing", async () => {
    const before = await page.evaluate(() => JSON.parse(localStorage.getItem("tarnwick.music.last")));
    assert.equal(before.path, join(musicDir, "Gamma Tone.wav"));
    assert.ok(before.time >= 12, `position ${before.time}`);

    await page.reload({ waitUntil: "load" });
    await page.locator("nav.rail button.item", { hasText: "Music" }).click();
    await bar().waitFor();
    assert.equal(await bar().locator(".text strong").textContent(), "Gamma Tone");
    await bar().getByRole("button", { name: "Play" }).waitFor();
    const shown = await bar().locator(".time").textContent();
    assert.match(shown, /^0:1[2-9] \/ 0:20$/);
    await page.waitForTimeout(1200);
    assert.equal(await bar().locator(".time").textContent(), shown, "nothing plays by itself");
    assert.equal(await bar().getByRole("button", { name: "Play" }).count(), 1);

    await bar().getByRole("button", { name: "Play" }).click();
    await bar().getByRole("button", { name: "Pause" }).waitFor();
    await waitFor("play to go on from there", async () => (await bar().locator(".time").textContent()) !== shown);
    assert.match(await bar().locator(".time").textContent(), /^0:1[2-9] \/ 0:20$/);
    await bar().getByRole("button", { name: "Pause" }).click();
  });

  it("switches to the search page after two letters with at most six own songs", async () => {
    const field = page.getByRole("searchbox", { name: "Search your music and Spotify" });
    await field.click();
    await page.keyboard.type("t");
    assert.equal(await page.locator(".page h2").first().textContent(), "Your playlists");
    await page.keyboard.type("o");
    await page.getByRole("heading", { name: "In your music" }).waitFor();
    assert.equal(await page.locator(".page tr.song").count(), 6);
    const titles = await page.locator(".page tr.song strong").allTextContents();
    assert.deepEqual(titles, [...TONES].sort().slice(0, 6));
  });
});

// Starts a private session bus and resolves to its address and the daemon.
function startSessionBus() {
  return new Promise((resolve, reject) => {
    const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    daemon.on("error", reject);
    daemon.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve({ daemon, address: line.trim() });
    });
  });
}

const hostMissing = whatIsMissing({ needs: "host" }) ?? (existsSync("/usr/bin/dbus-daemon") ? null : "no dbus-daemon");

describe("player bar in system mode", { skip: hostMissing ?? false }, () => {
  let bus, s, page, callsFile;
  const bar = () => page.locator("section.bar");

  before(async () => {
    bus = await startSessionBus();
    s = await startSession("media", {
      env: ({ dataDir }) => {
        callsFile = join(dataDir, "mpris-calls.txt");
        return { DBUS_SESSION_BUS_ADDRESS: bus.address, FAKE_MPRIS_TITLE: "Lantern Road", FAKE_MPRIS_CALLS: callsFile };
      },
      viewport: { width: 1200, height: 800 },
      terms: true,
    });
    page = s.page;
  });

  after(async () => {
    await endSession(s);
    bus?.daemon.kill();
  });

  it("shows the other player's item and sends Next to it", async () => {
    await bar().waitFor();
    assert.equal(await bar().getAttribute("aria-label"), "Playing in Spotify");
    assert.equal(await bar().locator(".text strong").textContent(), "Lantern Road");
    assert.equal(await page.locator("main").evaluate((m) => m.classList.contains("docked")), true);
    await bar().getByRole("button", { name: "Next" }).click();
    await waitFor("the fake player to get Next", () => existsSync(callsFile) && readFileSync(callsFile, "utf8").split("\n").includes("Next"));
  });

  it("tells the page that it watches the session, so the page waits for its word", async () => {
    assert.equal(await pageApi(page, "mediaWatching"), true);
  });
});
