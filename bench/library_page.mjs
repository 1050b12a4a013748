// By hand: how long the library view takes with many instances, in headless
// Chromium. Serves a built page folder (default app/dist) on 127.0.0.1 with a
// stand-in host that answers the start-up commands and lists N instances, then
// for each N reads, from a fresh load to the library's grid painted: the wall
// time, Chromium's script and layout time, the DOM node count and the cards
// built. Beside it, in the same rounds, the same reading of a static page
// with the same DOM: the painted library's document less its scripts, served
// as plain HTML with the page's own style sheets; the ratio of the two is the
// page's cost over what the browser needs to show that DOM at all. Nothing is
// stored; the launcher is not needed.
//
//   node bench/library_page.mjs [page folder] [--rounds R] [--counts 30,300,1000]
import { readFileSync, existsSync } from "node:fs";
import { loadavg } from "node:os";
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
// The host object the launcher would put on the window. The launcher hands
// each answer to the page as JSON text, which its host script parses; so does
// this one, from texts made here, so the page's time holds no work of the
// stand-in's own (building the records, copying them).
const hostScript = (count) => {
  const instance = (i) => ({
    id: "inst-" + i, name: "Instance " + String(i).padStart(4, "0"), minecraft: "1.21.11", fabric_loader: "0.19.5",
    created_ms: 1000 + i, last_played_ms: i % 3 ? Date.now() - i * 60000 : null, last_launch: null, last_crash: null,
    favorite: i % 17 === 0, icon_path: null, icons: [], mod_count: i % 40, playtime_ms: i * 61000,
    path: "/data/instances/inst-" + i, tarnwick_client: true, client_available: true, fps_boost: false, running: false,
  });
  const answers = {
    app_info: { version: "1.0.5", data_dir: "/data", client_versions: ["1.21.11"] },
    get_settings: { theme: "dark", check_updates: false, accepted_terms: TERMS_VERSION, music_folders: [] },
    list_accounts: [],
    list_instances: Array.from({ length: count }, (_, i) => instance(i)),
    jump_in: { worlds: [], servers: [] },
  };
  const texts = Object.fromEntries(Object.entries(answers).map(([command, answer]) => [command, JSON.stringify(answer)]));
  return `(() => {
  const texts = ${JSON.stringify(texts)};
  window.__TW_HOST__ = {
    platform: "linux",
    invoke: async (command) => (Object.hasOwn(texts, command) ? JSON.parse(texts[command]) : null),
    listen: () => () => {},
    fileUrl: (p) => p,
    dialog: async () => null,
  };
})();`;
};

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };
// The launcher serves its host script as a fixed text; so does this one, made
// once per count, so no load waits on the stand-in building it.
let host = "";
// The static copy of the painted library for the current count.
let staticPage = "";
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (path === "/static.html") {
    res.writeHead(200, { "content-type": "text/html" });
    return res.end(staticPage);
  }
  if (path === "/__host.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    return res.end(host);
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

// From a fresh load of `url` until every instance has its place in the grid
// and two frames have been painted: a card or a slot each, a run of slots
// kept in a box of its own (display: contents) counted by its slots.
async function read(url, n) {
  await page.goto("about:blank");
  const before = await metrics();
  const start = Date.now();
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction((n) => document.querySelectorAll(".grid:not([aria-busy]) > :not(.run), .grid:not([aria-busy]) > .run > *").length === n, n, { timeout: 60_000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const wall = Date.now() - start;
  const after = await metrics();
  const cards = await page.evaluate(() => document.querySelectorAll(".grid article.card").length);
  return {
    wall,
    script: (after.ScriptDuration - before.ScriptDuration) * 1000,
    layout: (after.LayoutDuration - before.LayoutDuration) * 1000,
    nodes: after.Nodes,
    cards,
  };
}

// The painted library's document without its scripts: the same DOM, nothing
// to run.
const snapshot = () =>
  page.evaluate(() => {
    const copy = document.documentElement.cloneNode(true);
    for (const script of copy.querySelectorAll("script, link[rel=modulepreload]")) script.remove();
    return `<!doctype html>\n${copy.outerHTML}`;
  });

console.log(`page ${folder}, ${rounds} rounds, medians; each round the page, then its static copy`);
for (const n of counts) {
  host = hostScript(n);
  await read(address, n);
  staticPage = await snapshot();
  const rows = [];
  const still = [];
  const loads = [];
  for (let round = 0; round < rounds; round++) {
    rows.push(await read(address, n));
    still.push(await read(`${address}static.html`, n));
    loads.push(loadavg()[0]);
  }
  const m = (list, key) => Math.round(median(list.map((r) => r[key])));
  console.log(
    `${String(n).padStart(5)} instances: ${m(rows, "wall")} ms to painted, script ${m(rows, "script")} ms, layout ${m(rows, "layout")} ms, ${m(rows, "nodes")} nodes, ${m(rows, "cards")} cards built`,
  );
  console.log(
    `${"".padStart(5)}  static copy: ${m(still, "wall")} ms to painted, script ${m(still, "script")} ms, layout ${m(still, "layout")} ms, ${m(still, "nodes")} nodes; page / static ${(median(rows.map((r) => r.wall)) / median(still.map((r) => r.wall))).toFixed(2)}`,
  );
  console.log(`${"".padStart(5)}  load average ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)} over the rounds`);
}

await context.close();
removeDir(profile);
server.close();
