// The built page in headless Chromium against the real launcher over its
// browser transport: commands, errors, job events, the token and the asset
// folders, all through real sockets.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { whatIsMissing } from "./launcher.mjs";
import { acceptTerms, closeBrowser, endSession, failOnCi, openBrowser, startSession } from "./session.mjs";

const missing = failOnCi(whatIsMissing(), "the launcher and Chromium");

function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const ASSET_BYTES = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

// A proxy that accepts connections and answers nothing until released, so a
// network job stays in flight for as long as the test needs; released, it
// drops every connection and refuses new ones, and the job fails.
function startHoldingProxy() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        address: `http://127.0.0.1:${server.address().port}`,
        release() {
          server.close();
          for (const s of sockets) s.destroy();
        },
      }),
    ),
  );
}

describe("browser transport", { skip: missing ?? false }, () => {
  let s, dataDir, launcher, context, page, proxy;
  let grantedFile, outsideFile, eventStreamOpened;

  before(async () => {
    s = await startSession("data", {
      program: "launcher",
      env: async ({ dataDir }) => {
        grantedFile = join(dataDir, "instances", "demo", "icon.bin");
        outsideFile = join(dataDir, "outside.bin");
        mkdirSync(join(dataDir, "instances", "demo"), { recursive: true });
        writeFileSync(grantedFile, ASSET_BYTES);
        writeFileSync(outsideFile, ASSET_BYTES);

        proxy = await startHoldingProxy();
        return Object.fromEntries(
          ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"].map((k) => [k, proxy.address]),
        );
      },
      viewport: null,
      // Watched from the start: the host may open the stream at load or on the
      // first subscription.
      onPage: (page, { launcher }) => {
        eventStreamOpened = new Promise((resolve) =>
          page.on("response", (r) => new URL(r.url()).pathname === `${launcher.prefix}events` && resolve(r)),
        );
      },
    });
    ({ dataDir, launcher, context, page } = s);
    assert.equal(s.response?.status(), 200, "the token address leads to the page");
    // The test reaches the page's command client through the page script's
    // own exports: importing the same URL gives the running module.
    await page.evaluate(() => {
      const src = document.querySelector('script[type="module"]').src;
      window.__twPage = import(src);
    });
  });

  after(async () => {
    await endSession(s);
    proxy?.release();
  });

  it("runs inside the launcher's host and reads the data directory from app_info", async () => {
    const info = await page.evaluate(async () => {
      const m = await window.__twPage;
      return { insideApp: m.insideApp, info: await m.api.appInfo() };
    });
    assert.equal(info.insideApp, true);
    assert.equal(info.info.data_dir, dataDir);
  });

  it("answers every dialog as cancelled and has neither drops nor the test host's hooks", async () => {
    const seen = await page.evaluate(async () => {
      const host = window.__TW_HOST__;
      const refusal = async (command, args) => {
        try {
          await host.invoke(command, args);
          return null;
        } catch (e) {
          return String(e);
        }
      };
      return {
        queued: await refusal("__test.queue_dialog", { answer: "/etc/passwd" }),
        drop: await refusal("__test.drop", { type: "drop", paths: ["/etc/passwd"] }),
        answer: await host.dialog("open", { multiple: true }),
        nativeDialogs: host.nativeDialogs,
        drops: typeof host.onDragDrop,
      };
    });
    assert.deepEqual(seen, {
      queued: "Command __test.queue_dialog not found",
      drop: "Command __test.drop not found",
      answer: null,
      nativeDialogs: false,
      drops: "undefined",
    });
  });

  it("gets a command's error as its exact text", async () => {
    const failure = await page.evaluate(async () => {
      const m = await window.__twPage;
      try {
        await m.api.setSettings();
        return null;
      } catch (e) {
        return { type: typeof e, text: String(e) };
      }
    });
    assert.deepEqual(failure, {
      type: "string",
      text: "invalid args `settings` for command `set_settings`: command set_settings missing required key settings",
    });
  });

  it("gets a real job's task-progress and task-done", async (t) => {
    await page.evaluate(async () => {
      const m = await window.__twPage;
      window.__twSeen = [];
      for (const name of ["task-progress", "task-done"]) {
        await m.listenEvent(name, (payload) => window.__twSeen.push({ name, payload }));
      }
    });
    // An event sent before the stream is open would be lost.
    const stream = await within(15_000, eventStreamOpened, "the event stream did not open");
    assert.equal(stream.status(), 200);

    // Background jobs that need the network: every outside request waits on
    // the holding proxy until the job has announced itself, then fails. The
    // first job the launcher has is used.
    const started = await page.evaluate(async () => {
      const m = await window.__twPage;
      const jobs = [
        ["installJava", "install_java", [21]],
        ["installModpack", "install_modpack", ["tw-e2e-pack", "End-to-end pack"]],
      ];
      for (const [method, command, args] of jobs) {
        try {
          return { command, id: await m.api[method](...args) };
        } catch (e) {
          if (String(e) !== `Command ${command} not found`) return { command, error: String(e) };
        }
      }
      return null;
    });
    if (started === null) {
      t.skip("no job command is registered yet (install_java and install_modpack are not found)");
      return;
    }
    assert.match(started.id ?? String(started.error), /^task-\d+$/, started.command);

    await page.waitForFunction(
      (id) => window.__twSeen.some((e) => e.name === "task-progress" && e.payload.id === id),
      started.id,
      { timeout: 15_000 },
    );
    proxy.release();
    await page.waitForFunction(
      (id) => window.__twSeen.some((e) => e.name === "task-done" && e.payload.id === id),
      started.id,
      { timeout: 60_000 },
    );
    const seen = (await page.evaluate(() => window.__twSeen)).filter((e) => e.payload.id === started.id);
    const first = seen[0];
    assert.equal(first.name, "task-progress", "the job announces itself before it ends");
    for (const key of ["label", "stage", "done", "total", "bytes"]) assert.ok(key in first.payload, key);
    const done = seen.filter((e) => e.name === "task-done");
    assert.equal(done.length, 1, "exactly one task-done");
    assert.equal(done[0].payload.ok, false);
    assert.equal(typeof done[0].payload.error, "string");
    assert.notEqual(done[0].payload.error, "");
  });

  it("gets a refusal as its text alone, the kind of its failure told beside it", async () => {
    // From here on the proxy refuses every connection: a catalogue search
    // fails at once, a failure of a kind the page words.
    proxy.release();
    const seen = await page.evaluate(async () => {
      const m = await window.__twPage;
      const host = window.__TW_HOST__;
      const refused = async (command, args) => {
        let told = null;
        try {
          await host.invoke(command, args, (failure) => (told = failure));
          return null;
        } catch (e) {
          return { text: e, told };
        }
      };
      // Through the page's own client the refusal carries its kind with its
      // text, as one value.
      let viaPage = null;
      try {
        await m.api.searchModpacks("", 0);
      } catch (e) {
        viaPage = { text: e instanceof Error ? e.message : e, kind: e?.failure?.kind ?? null };
      }
      return { search: await refused("search_modpacks", { query: "", offset: 0 }), settings: await refused("set_settings", {}), viaPage };
    });
    assert.equal(typeof seen.search?.text, "string", JSON.stringify(seen));
    assert.match(seen.search.text, /^Modrinth search: /);
    assert.equal(typeof seen.search.told?.kind, "string", JSON.stringify(seen));
    assert.equal(seen.viaPage?.text, seen.search.text, JSON.stringify(seen));
    assert.equal(seen.viaPage.kind, seen.search.told.kind);
    // A refusal of no such kind is told nothing.
    assert.deepEqual(seen.settings, {
      text: "invalid args `settings` for command `set_settings`: command set_settings missing required key settings",
      told: null,
    });
  });

  it("refuses every request without the token", async () => {
    const cases = [
      ["GET", "/"],
      ["GET", "/?token=not-the-token"],
      ["GET", "/index.html"],
      ["GET", "/__host.js"],
      ["POST", "/ipc/app_info"],
      ["GET", "/events"],
      ["GET", `/asset/${encodeURIComponent(grantedFile)}`],
    ];
    for (const [method, path] of cases) {
      for (const headers of [{}, { "X-TW-Token": "not-the-token" }, { Cookie: "tw_token=not-the-token" }]) {
        const r = await fetch(launcher.base + path, {
          method,
          headers,
          body: method === "POST" ? "{}" : undefined,
          redirect: "manual",
          signal: AbortSignal.timeout(10_000),
        });
        await r.body?.cancel();
        assert.equal(r.status, 403, `${method} ${path} ${JSON.stringify(headers)}`);
      }
    }
    // The same request with the token goes through.
    const ok = await fetch(`${launcher.base}/ipc/app_info`, {
      method: "POST",
      headers: { "X-TW-Token": launcher.token },
      body: "{}",
      signal: AbortSignal.timeout(10_000),
    });
    assert.equal(ok.status, 200);
    assert.equal((await ok.json()).data_dir, dataDir);
  });

  it("keeps the token cookie to this transport", async () => {
    const cookies = (await context.cookies(launcher.base + "/")).filter((c) => c.name === "tw_token");
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].path, launcher.prefix);
    // Cookies do not tell ports apart: another server on 127.0.0.1 must
    // still never see the token, whatever the browser asks it for.
    const seen = [];
    const other = createHttpServer((req, res) => {
      seen.push({ url: req.url, cookie: req.headers.cookie ?? "" });
      res.end("other");
    });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    const otherOrigin = `http://127.0.0.1:${other.address().port}`;
    const tab = await context.newPage();
    try {
      for (const path of ["/", "/index.html", "/ipc/app_info", "/events", "/asset/x"]) await tab.goto(otherOrigin + path);
    } finally {
      await tab.close();
      other.close();
    }
    assert.ok(seen.length >= 5, JSON.stringify(seen));
    for (const r of seen) assert.ok(!r.cookie.includes(launcher.token), `${r.url} was sent the token`);
  });

  it("opens a page's event stream again once the launcher has room for it", async () => {
    // Streams held outside the browser until the launcher refuses one: the
    // refusal is an answer, not a cut connection.
    const { port } = new URL(launcher.origin);
    const openStream = () =>
      new Promise((resolve, reject) => {
        const socket = connect(Number(port), "127.0.0.1");
        let got = "";
        socket.on("error", reject);
        socket.on("data", (d) => {
          got += d;
          const end = got.indexOf("\r\n\r\n");
          if (end >= 0) resolve({ socket, status: Number(got.slice(9, 12)), head: got.slice(0, end) });
        });
        socket.write(`GET ${launcher.prefix}events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-TW-Token: ${launcher.token}\r\n\r\n`);
      });
    const held = [];
    const tab = await context.newPage();
    try {
      let refused = null;
      for (let i = 0; i < 100 && !refused; i++) {
        const s = await within(10_000, openStream(), "an event stream was not answered");
        if (s.status === 200) held.push(s.socket);
        else {
          refused = s;
          s.socket.destroy();
        }
      }
      assert.ok(refused, "the launcher took 100 event streams");
      assert.equal(refused.status, 503, refused.head);

      const statuses = [];
      tab.on("response", (r) => {
        const path = new URL(r.url()).pathname;
        if (path === `${launcher.prefix}events`) statuses.push(r.status());
        // What the page reads afresh once a stream opens: the jobs first.
        if (path === `${launcher.prefix}ipc/list_jobs` && statuses.includes(200)) statuses.push("jobs read");
      });
      await tab.goto(launcher.address, { waitUntil: "load" });
      await tab.evaluate(() => window.__TW_HOST__.listen("tw-e2e-nothing", () => {}));
      const deadline = Date.now() + 15_000;
      while (!statuses.includes(503) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.ok(statuses.includes(503), `the page's stream was not refused: ${statuses}`);

      // A page goes: the refused one tries again and holds its stream.
      held.pop().destroy();
      while (!statuses.includes("jobs read") && Date.now() < deadline + 15_000) await new Promise((r) => setTimeout(r, 50));
      assert.equal(statuses[0], 503, `${statuses}`);
      assert.ok(statuses.indexOf("jobs read") > statuses.indexOf(200), `${statuses}`);
      assert.equal(statuses.filter((s) => typeof s === "number").at(-1), 200, `${statuses}`);
    } finally {
      await tab.close();
      for (const socket of held) socket.destroy();
    }
  });

  it("serves granted files with ranges and refuses the rest", async () => {
    const answers = await page.evaluate(
      async ({ granted, outside }) => {
        const m = await window.__twPage;
        const read = async (path, headers) => {
          const r = await fetch(m.fileUrl(path), { headers });
          return {
            status: r.status,
            range: r.headers.get("content-range"),
            bytes: Array.from(new Uint8Array(await r.arrayBuffer())),
          };
        };
        return {
          range: await read(granted, { Range: "bytes=2-5" }),
          whole: await read(granted, {}),
          outside: await read(outside, {}),
          outsideRange: await read(outside, { Range: "bytes=2-5" }),
          escape: await read(granted.replace(/icon\.bin$/, "../../outside.bin"), {}),
        };
      },
      { granted: grantedFile, outside: outsideFile },
    );
    assert.equal(answers.range.status, 206);
    assert.equal(answers.range.range, "bytes 2-5/256");
    assert.deepEqual(answers.range.bytes, [2, 3, 4, 5]);
    assert.equal(answers.whole.status, 200);
    assert.deepEqual(answers.whole.bytes, [...ASSET_BYTES]);
    assert.equal(answers.outside.status, 403);
    assert.equal(answers.outsideRange.status, 403);
    assert.equal(answers.escape.status, 403);
  });
  it("keeps working after a reload in the same tab, and comes back to the view it showed", async () => {
    assert.equal(new URL(page.url()).search, "", "the address holds no token once the page is up");
    if (await page.locator('dialog[aria-labelledby="terms-title"]').isVisible()) await acceptTerms(page);
    await page.locator("nav.rail button.item", { hasText: "Settings" }).click();
    await page.getByRole("button", { name: "Free up space…" }).waitFor();
    for (let i = 0; i < 2; i++) {
      const again = await page.reload({ waitUntil: "load" });
      assert.equal(again.status(), 200, "the reload is let in");
      await page.getByRole("button", { name: "Free up space…" }).waitFor();
      assert.equal(await page.locator("nav.rail button.item[aria-current=page]").textContent().then((t) => t.trim()), "Settings");
    }
    // The same address typed again in this browser goes in as well.
    const typed = await page.goto(launcher.base + "/", { waitUntil: "load" });
    assert.equal(typed.status(), 200);
  });

  it("tells a browser without the key to open the address the launcher printed", async () => {
    const other = await openBrowser();
    try {
      const visits = [
        launcher.base + "/",
        `${launcher.base}/?token=not-the-token`,
        // An address an earlier run printed.
        `${launcher.origin}/tw-0123456789abcdef/?token=${"0".repeat(64)}`,
      ];
      for (const url of visits) {
        const r = await other.page.goto(url, { waitUntil: "load" });
        assert.equal(r.status(), 403, url);
        await other.page.getByRole("heading", { name: "Open the address the launcher printed" }).waitFor();
        assert.match(await other.page.locator("body").textContent(), /the address Tarnwick printed when it started/);
        assert.equal(await other.page.locator("script").count(), 0);
      }
      // The printed address still lets this browser in.
      const printed = await other.page.goto(launcher.address, { waitUntil: "load" });
      assert.equal(printed.status(), 200);
      await other.page.locator("nav.rail").waitFor();
    } finally {
      await closeBrowser(other);
    }
  });
});
