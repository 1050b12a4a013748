// By hand: how long the library view takes with many instances, in headless
// Chromium. Serves a built page folder (default app/dist) on 127.0.0.1 with a
// stand-in host that answers the start-up commands and lists N instances, then
// for each N reads, from a fresh load to the library's grid painted: the wall
// time, Chromium's script and layout time, the DOM node count and the cards
// built. Nothing is stored; the launcher is not needed.
//
//   node bench/library_page.mjs [page folder] [--rounds R] [--counts 30,300,1000]
import { readFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { removeDir, startChromium, tempDir } from "../tests/e2e/launcher.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : fallback;
};
const rounds = Number(option("--rounds", "5"));
const counts = option("--counts", "30,300,1000").split(",").map(Number);
const folder = resolve(args[0] ?? join(here, "..", "app", "dist"));
if (!existsSync(join(folder, "index.html"))) throw new Error(`no built page in ${folder}`);

const TERMS_VERSION = "2026-10-25/2026-10-25";
// The host object the launcher would put on the window, answering from memory.
const hostScript = (count) => `(() => {
  const instance = (i) => ({
    id: "inst-" + i, name: "Instance " + String(i).padStart(4, "0"), minecraft: "1.21.11", fabric_loader: "0.19.5",
    created_ms: 1000 + i, last_played_ms: i % 3 ? Date.now() - i * 60000 : null, last_launch: null, last_crash: null,
    favorite: i % 17 === 0, icon_path: null, icons: [], mod_count: i % 40, playtime_ms: i * 61000,
    path: "/data/instances/inst-" + i, tarnwick_client: true, client_available: true, fps_boost: false, running: false,
  });
  const answers = {
    app_info: { version: "1.0.5", data_dir: "/data", client_versions: ["1.21.11"] },
    get_settings: { theme: "dark", check_updates: false, accepted_terms: "${TERMS_VERSION}", music_folders: [] },
    list_accounts: [],
    list_instances: Array.from({ length: ${count} }, (_, i) => instance(i)),
    jump_in: { worlds: [], servers: [] },
  };
  window.__TW_HOST__ = {
    platform: "linux",
    invoke: async (command) => structuredClone(answers[command] ?? null),
    listen: () => () => {},
    fileUrl: (p) => p,
    dialog: async () => null,
  };
})();`;

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };
let count = 0;
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (path === "/__host.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    return res.end(hostScript(count));
  }
  const file = join(folder, path === "/" ? "index.html" : path);
  if (!file.startsWith(folder) || !existsSync(file)) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const address = `http://127.0.0.1:${server.address().port}/`;

const profile = tempDir("tw-bench-library-");
const context = await startChromium(profile);
const page = context.pages()[0] ?? (await context.newPage());
await page.setViewportSize({ width: 1280, height: 800 });
const cdp = await context.newCDPSession(page);
await cdp.send("Performance.enable");
const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

console.log(`page ${folder}, ${rounds} rounds, medians`);
for (const n of counts) {
  count = n;
  const rows = [];
  for (let round = 0; round < rounds; round++) {
    await page.goto("about:blank");
    const before = await metrics();
    const start = Date.now();
    await page.goto(address, { waitUntil: "load" });
    // Every instance has its place in the grid, and two frames have been painted.
    await page.waitForFunction((n) => document.querySelectorAll(".grid:not([aria-busy]) > *").length === n, n, { timeout: 60_000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const wall = Date.now() - start;
    const after = await metrics();
    const cards = await page.evaluate(() => document.querySelectorAll(".grid article.card").length);
    rows.push({
      wall,
      script: (after.ScriptDuration - before.ScriptDuration) * 1000,
      layout: (after.LayoutDuration - before.LayoutDuration) * 1000,
      nodes: after.Nodes,
      cards,
    });
  }
  const m = (key) => Math.round(median(rows.map((r) => r[key])));
  console.log(`${String(n).padStart(5)} instances: ${m("wall")} ms to painted, script ${m("script")} ms, layout ${m("layout")} ms, ${m("nodes")} nodes, ${m("cards")} cards built`);
}

await context.close();
removeDir(profile);
server.close();
