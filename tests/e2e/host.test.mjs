// The test host: the launcher against local fakes of every outside service.
// What the page's main road needs from it works end to end: the game version
// list, a Java download, a Microsoft sign-in through the browser stand-in, and,
// once the instance commands are there, a Blank instance that installs and
// whose game starts, runs and stops.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, startSession } from "./session.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

describe("test host", { skip: missing ?? false }, () => {
  let s, dataDir, page;

  // Runs `api[method](...args)` in the page; a refusal comes back as
  // { error: text } so the test can tell a missing command from a failure.
  const call = (method, ...args) =>
    page.evaluate(
      async ([method, args]) => {
        const m = await window.__twPage;
        try {
          return { value: await m.api[method](...args) };
        } catch (e) {
          return { error: String(e) };
        }
      },
      [method, args],
    );
  const value = async (method, ...args) => {
    const r = await call(method, ...args);
    assert.equal(r.error, undefined, `${method}: ${r.error}`);
    return r.value;
  };
  const notFound = (r, command) => r.error === `Command ${command} not found`;
  const jobEnd = (id, timeout = 60_000) =>
    page
      .waitForFunction((id) => window.__twEvents.find((e) => e.name === "task-done" && e.payload.id === id), id, {
        timeout,
      })
      .then((h) => h.jsonValue())
      .then((e) => e.payload);
  const gameState = (id, state, timeout = 30_000) =>
    page
      .waitForFunction(
        ([id, state]) =>
          window.__twEvents.find((e) => e.name === "game-state" && e.payload.id === id && e.payload.state === state),
        [id, state],
        { timeout },
      )
      .then((h) => h.jsonValue())
      .then((e) => e.payload);

  before(async () => {
    let eventStream;
    s = await startSession("host", {
      viewport: null,
      onPage: (page) => {
        eventStream = new Promise((resolve) =>
          page.on("response", (r) => new URL(r.url()).pathname.endsWith("/events") && resolve(r)),
        );
      },
    });
    ({ dataDir, page } = s);
    await page.evaluate(async () => {
      const src = document.querySelector('script[type="module"]').src;
      window.__twPage = import(src);
      const m = await window.__twPage;
      window.__twEvents = [];
      for (const name of ["task-progress", "task-done", "game-state", "game-log"])
        await m.listenEvent(name, (payload) => window.__twEvents.push({ name, payload }));
    });
    await eventStream;
  });

  after(() => endSession(s));

  it("serves the page over the browser transport with its own data directory", async () => {
    const info = await value("appInfo");
    assert.equal(info.data_dir, dataDir);
  });

  it("offers the fake game's releases from 1.21 on", async () => {
    const versions = await value("minecraftVersions");
    assert.deepEqual(
      versions.map((v) => v.id),
      ["1.21.11", "1.21.4", "1.21"],
    );
  });

  it("downloads and unpacks a Java runtime from the fake Adoptium", async () => {
    const id = await value("installJava", 21);
    const done = await jobEnd(id);
    assert.equal(done.ok, true, done.error);
    // The archive's own top folder is kept below the runtime's folder.
    const runtimes = await value("javaRuntimes");
    const java = join(dataDir, "runtimes", "temurin-21", "jdk-21.0.5+11-jre", "bin", "java");
    assert.deepEqual(runtimes, [{ version: "21.0.5", major: 21, path: java }]);
    assert.ok(statSync(java).mode & 0o100, "bin/java can run");
  });

  it("signs in with Microsoft through the browser stand-in", async () => {
    const id = await value("addAccount");
    const done = await jobEnd(id);
    assert.equal(done.ok, true, done.error);
    const accounts = await value("listAccounts");
    assert.equal(accounts.length, 1);
    assert.equal(accounts[0].name, "Alex");
    assert.equal(accounts[0].active, true);
    assert.match(accounts[0].skin_url, /^https:\/\/127\.0\.0\.1:\d+\/textures\//, "the skin comes from the fakes");
    // Sealed on disk: the tokens are not in the file as text.
    const sealed = readFileSync(join(dataDir, "accounts.dat"));
    assert.equal(sealed.includes("mc-token"), false);
  });

  it("creates a Blank instance whose fake game starts, runs and stops", async (t) => {
    const created = await call("createInstance", { name: "E2E blank", minecraft: "1.21.11", preset: "blank", path: null });
    if (notFound(created, "create_instance")) return t.skip("create_instance is not registered yet");
    assert.equal(created.error, undefined, created.error);
    const done = await jobEnd(created.value, 120_000);
    assert.equal(done.ok, true, done.error);
    const id = done.result.instance_id;
    const spec = JSON.parse(readFileSync(join(dataDir, "instances", id, "instance.json"), "utf8"));
    assert.equal(spec.minecraft, "1.21.11");
    assert.equal(spec.fabric_loader, "0.19.5");

    const launched = await call("launch", id);
    if (notFound(launched, "launch_instance")) return t.skip("launch_instance is not registered yet");
    assert.equal(launched.error, undefined, launched.error);
    await gameState(id, "running");
    await page.waitForFunction(
      (id) =>
        window.__twEvents.some(
          (e) => e.name === "game-log" && e.payload.id === id && e.payload.lines.includes("[e2e] fake game started"),
        ),
      id,
    );
    await value("stop", id);
    const exited = await gameState(id, "exited");
    assert.equal(exited.error, null);
  });
});
