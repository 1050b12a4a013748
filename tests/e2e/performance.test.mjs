// The performance tab, the settings copies and Jump in against the test host,
// with two Blank instances: a preset written into options.txt, video
// settings compared with the other instance and three of them copied, a
// settings transfer from an instance without a server list, two seeded FPS
// results compared, and a server both instances list, answered by a local
// server-list-ping responder and played straight into.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { endSession, failOnCi, pageApi, startSession } from "./session.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host and Chromium");

const A = "Perf A";
const B = "Perf B";
const JOB_MS = 120_000;
const shot = async (page, name) =>
  writeFileSync(join(artifactDir("performance"), `${name}.png`), await page.screenshot({ animations: "disabled" }));
const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

// ---- a server-list-ping responder on 127.0.0.1 ----

function readVarint(buf, at) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    if (at + i >= buf.length) return null;
    const b = buf[at + i];
    value |= (b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return { value, next: at + i + 1 };
  }
  throw new Error("varint too long");
}

function varint(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return Buffer.from(out);
}

// Answers the handshake and status request with `status`; counts each
// connection under the address the handshake names.
function startResponder(status) {
  const seen = new Map();
  const server = createServer((socket) => {
    let buf = Buffer.alloc(0);
    let frames = [];
    socket.on("data", (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      for (;;) {
        const len = readVarint(buf, 0);
        if (!len || buf.length < len.next + len.value) break;
        frames.push(buf.subarray(len.next, len.next + len.value));
        buf = buf.subarray(len.next + len.value);
      }
      if (frames.length < 2) return;
      const hs = frames[0];
      let at = readVarint(hs, 0).next; // packet id
      at = readVarint(hs, at).next; // protocol
      const hostLen = readVarint(hs, at);
      const host = hs.subarray(hostLen.next, hostLen.next + hostLen.value).toString("utf8");
      const port = hs.readUInt16BE(hostLen.next + hostLen.value);
      const address = `${host}:${port}`;
      seen.set(address, (seen.get(address) ?? 0) + 1);
      const json = Buffer.from(JSON.stringify(status), "utf8");
      const body = Buffer.concat([varint(0), varint(json.length), json]);
      socket.end(Buffer.concat([varint(body.length), body]));
      frames = [];
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, port: server.address().port, seen })),
  );
}

// ---- servers.dat: an uncompressed NBT compound with a list of servers ----

function nbtString(text) {
  const bytes = Buffer.from(text, "utf8");
  const len = Buffer.alloc(2);
  len.writeUInt16BE(bytes.length);
  return Buffer.concat([len, bytes]);
}

function serversDat(servers) {
  const parts = [Buffer.from([0x0a]), nbtString(""), Buffer.from([0x09]), nbtString("servers"), Buffer.from([0x0a])];
  const count = Buffer.alloc(4);
  count.writeInt32BE(servers.length);
  parts.push(count);
  for (const { name, ip } of servers) {
    parts.push(Buffer.from([0x08]), nbtString("name"), nbtString(name));
    parts.push(Buffer.from([0x08]), nbtString("ip"), nbtString(ip));
    parts.push(Buffer.from([0x00]));
  }
  parts.push(Buffer.from([0x00]));
  return Buffer.concat(parts);
}

function fpsResult(at_ms, avg) {
  return {
    at_ms,
    avg,
    median: avg,
    low5: Math.round(avg / 2),
    min: 1,
    max: avg * 2,
    samples: [avg],
    render_distance: 12,
    window: "1280x720",
    fullscreen: false,
    mods: 3,
    minecraft: "1.21.11",
    java: "21.0.5",
    hud: true,
    preset: null,
    settings: { "Render distance": "12" },
    note: "",
  };
}

function options(dir) {
  const out = {};
  for (const line of readFileSync(join(dir, "options.txt"), "utf8").split("\n")) {
    const colon = line.indexOf(":");
    if (colon > 0) out[line.slice(0, colon)] = line.slice(colon + 1);
  }
  return out;
}

describe("performance tab, settings copies and Jump in", { skip: missing ?? false }, () => {
  let s, dataDir, page, responder;
  const ids = {};
  const dir = (name) => join(dataDir, "instances", ids[name]);
  const card = (name) => page.locator("article.card").filter({ has: page.getByRole("heading", { name: exact(name) }) });
  const pageTabs = () => page.locator(".instance-page > .tabs[role=tablist]");
  const record = (session = s) => join(session.scratch, "java-record.json");

  // A command the way the page sends it, for setting the scene only.
  const api = (method, ...args) => pageApi(page, method, ...args);
  const jobEnd = (id) =>
    page
      .waitForFunction((id) => window.__twDone.find((p) => p.id === id), id, { timeout: JOB_MS })
      .then((h) => h.jsonValue());

  async function openInstance(name, tab) {
    await page.locator("nav.rail button.item", { hasText: "Library" }).click();
    await card(name).getByRole("link", { name: `Open ${name}` }).click();
    await page.locator(".instance-page header.head").getByRole("heading", { name: exact(name) }).waitFor();
    if (tab) await pageTabs().getByRole("tab", { name: tab }).click();
  }

  before(async () => {
    responder = await startResponder({
      version: { name: "1.21.11", protocol: 774 },
      players: { online: 7, max: 20 },
      description: { text: "§aA local <b>test</b> server" },
    });
    s = await startSession("perf", {
      desktop: true,
      folders: ["scratch"],
      env: (session) => ({ FAKE_JAVA_RECORD: record(session) }),
      terms: true,
    });
    ({ dataDir, page } = s);

    await page.evaluate(async () => {
      window.__twPage = import(document.querySelector('script[type="module"]').src);
      const m = await window.__twPage;
      window.__twDone = [];
      await m.listenEvent("task-done", (p) => window.__twDone.push(p));
    });
    for (const name of [A, B]) {
      const job = await api("createInstance", { name, minecraft: "1.21.11", preset: "blank", path: null });
      const done = await jobEnd(job);
      assert.equal(done.ok, true, done.error);
      ids[name] = done.result.instance_id;
    }
    // B's own video settings, for A to compare with.
    await api("applyPreset", ids[B], "pretty");
    await page.reload({ waitUntil: "load" });
    await card(B).waitFor();
  });

  after(async () => {
    await endSession(s);
    responder?.server.close();
  });

  it("applies a preset: options.txt takes its keys and Current moves to it", async () => {
    await openInstance(A, "Performance");
    const presets = page.getByRole("radiogroup", { name: "Graphics preset" });
    const competitive = presets.getByRole("radio", { name: /^Competitive/ });
    await competitive.waitFor();
    assert.equal(await competitive.getAttribute("aria-checked"), "false");
    await competitive.click();
    await page.getByText("Applied competitive:").waitFor();
    await waitFor("Current on Competitive", async () => (await competitive.getAttribute("aria-checked")) === "true");
    assert.match(await competitive.textContent(), /Current/);
    assert.match(await competitive.textContent(), /Apply again/);
    const written = options(dir(A));
    assert.equal(written.renderDistance, "8");
    assert.equal(written.particles, "2");
    assert.equal(written.renderClouds, '"false"');
  });

  it("compares with the other instance and copies three settings, which then read Same", async () => {
    const panel = page.locator("section.match");
    const source = panel.getByLabel("Compare with");
    await waitFor("the other instance as a source", async () => (await source.locator("option").count()) > 1);
    await source.selectOption({ label: B });
    await panel.getByRole("button", { name: "Compare", exact: true }).click();
    const boxes = panel.locator('tbody input[type="checkbox"]');
    await boxes.first().waitFor();
    const count = await boxes.count();
    assert.ok(count > 3, `more than three settings differ: ${count}`);
    const labels = [];
    for (let i = 0; i < count; i++) {
      const box = boxes.nth(i);
      if (i < 3) labels.push((await box.getAttribute("aria-label")).replace(/^Copy /, ""));
      else await box.uncheck();
    }
    await panel.getByRole("button", { name: "Copy 3 selected to this instance" }).click();
    await panel.getByText("Copied 3 settings.").waitFor();
    for (const label of labels) {
      const row = panel.locator("tbody tr").filter({ has: page.locator("td", { hasText: exact(label) }) });
      await waitFor(`${label} reads Same`, async () => (await row.locator("td").nth(4).textContent()) === "Same");
    }
    assert.equal(await panel.getByText("Copied 3 settings.").count(), 1, "the copy result stays under the new table");
  });

  it("transfers from an instance without a server list and names it as missing", async () => {
    await page.getByRole("button", { name: "Instance settings" }).click();
    const sheet = page.getByRole("dialog", { name: `${A} settings` });
    await sheet.waitFor();
    await sheet.getByRole("navigation", { name: "Settings pages" }).getByRole("button", { name: "General" }).click();
    assert.equal(await sheet.getByLabel("Copy from").locator("option:checked").textContent(), `${B} (1.21.11)`);
    const parts = sheet.getByRole("group", { name: "What to copy" });
    await parts.getByLabel(/Mod settings/).uncheck();
    await parts.getByLabel(/Tarnwick modules and HUD/).uncheck();
    await parts.getByLabel(/Server list/).check();
    await sheet.getByRole("button", { name: "Copy", exact: true }).click();
    await sheet.getByText("Copied: Key binds. Not in the other folder: Server list.").waitFor();
    assert.equal(existsSync(join(dir(A), "servers.dat")), false);
    await sheet.getByRole("button", { name: "Close" }).click();
    await sheet.waitFor({ state: "hidden" });
  });

  it("compares seeded FPS results of 100 and 80 as +25.0 %", async () => {
    const day = 86_400_000;
    const seed = (name, result) => {
      const file = join(dir(name), "tarnwick.json");
      const meta = JSON.parse(readFileSync(file, "utf8"));
      meta.fps_results = [result];
      writeFileSync(file, JSON.stringify(meta));
    };
    seed(A, fpsResult(Date.now() - day, 100));
    seed(B, fpsResult(Date.now() - 2 * day, 80));
    await page.reload({ waitUntil: "load" });
    await openInstance(A, "Performance");
    const results = page.locator("table.results tbody tr");
    await results.first().waitFor();
    assert.match(await results.first().getAttribute("class"), /\bselected\b/);
    const choice = page.getByLabel("Compare the selected result with");
    await waitFor("B's result as a choice", async () => (await choice.locator("option").count()) === 2);
    assert.match(await choice.locator("option").nth(1).textContent(), new RegExp(`^${B}: 80 FPS, `));
    await choice.selectOption({ index: 1 });
    const average = page.locator("table.compare tbody tr").first();
    await average.waitFor();
    assert.equal((await average.locator("td").nth(1).textContent()).replace(/\s+/g, " ").trim(), "100 +25.0 %");
    assert.equal(await average.locator("td").nth(2).textContent(), "80");
    await average.scrollIntoViewIfNeeded();
    await shot(page, "fps-comparison");
  });

  it("shows one server of two instances online after one ping, and plays straight into it", async () => {
    const ip = `127.0.0.1:${responder.port}`;
    writeFileSync(join(dir(A), "servers.dat"), serversDat([{ name: "§6Local §rtest", ip }]));
    writeFileSync(join(dir(B), "servers.dat"), serversDat([{ name: "Local too", ip }]));
    await page.reload({ waitUntil: "load" });
    // The reload came back to the instance page the test before left open.
    await page.locator("nav.rail button.item", { hasText: "Library" }).click();
    const panel = page.getByRole("region", { name: "Jump in" });
    const entry = (name) => panel.locator("article.entry").filter({ has: page.locator(".name", { hasText: exact(name) }) });
    await entry("Local test").waitFor();
    for (const name of ["Local test", "Local too"])
      await entry(name).locator(".state", { hasText: exact("7 online") }).waitFor();
    assert.equal(await entry("Local test").locator(".motd").textContent(), "A local <b>test</b> server");
    assert.equal(await panel.locator("b").count(), 0, "the message of the day is text");
    assert.deepEqual([...responder.seen.entries()], [[ip, 1]], "one connection for the address both list");
    await shot(page, "jump-in");

    await entry("Local test").getByRole("button", { name: "Play" }).click();
    await waitFor("the fake Java's record", () => existsSync(record()), 60_000);
    const args = JSON.parse(readFileSync(record(), "utf8")).args;
    const at = args.indexOf("--quickPlayMultiplayer");
    assert.ok(at >= 0, `quick play in ${JSON.stringify(args)}`);
    assert.equal(args[at + 1], ip);
    await waitFor("A's Play disabled while it runs", () =>
      entry("Local test").getByRole("button", { name: "Play" }).isDisabled(),
    );
    assert.equal(await entry("Local too").getByRole("button", { name: "Play" }).isDisabled(), false);
    await api("stop", ids[A]);
  });
});
