// The built page outside the launcher: app/dist served as plain files, as an
// ordinary browser would get it, runs on the preview backend with its badge
// and sample instances.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { removeDir, repo, startChromium, tempDir, whatIsMissing } from "./launcher.mjs";

const dist = join(repo, "app/dist");
const missing =
  whatIsMissing({ needs: "chromium" }) ??
  (existsSync(join(dist, "index.html")) ? null : `no built page in ${dist} (npm run build)`);
if (missing && process.env.CI) {
  it("has the built page and Chromium", () => assert.fail(missing));
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ttf": "font/ttf",
  ".woff2": "font/woff2",
};

// The files of app/dist and nothing else; the host script the launcher would
// answer is empty here, as on any plain web server.
function serveDist() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/__host.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end("");
      return;
    }
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist + sep) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

describe("preview backend", { skip: missing ?? false }, () => {
  let server, origin, profileDir, context, page;

  before(async () => {
    server = await serveDist();
    origin = `http://127.0.0.1:${server.address().port}`;
    profileDir = tempDir("tw-e2e-chromium-");
    context = await startChromium(profileDir);
    context.setDefaultTimeout(15_000);
    page = context.pages()[0] ?? (await context.newPage());
    await page.setViewportSize({ width: 1100, height: 720 });
  });

  after(async () => {
    await context?.close().catch(() => {});
    await new Promise((r) => (server ? server.close(r) : r()));
    removeDir(profileDir);
  });

  it("marks the preview and shows the sample instances", async () => {
    await page.goto(`${origin}/`, { waitUntil: "load" });
    const insideApp = await page.evaluate(async () => {
      const m = await import(document.querySelector('script[type="module"]').src);
      return m.insideApp;
    });
    assert.equal(insideApp, false);

    const badge = page.locator("nav.rail .preview");
    await badge.waitFor({ state: "visible" });
    assert.equal(await badge.textContent(), "Preview");
    assert.equal(await badge.getAttribute("title"), "Browser preview with made-up data");

    const view = page.locator(".stage main");
    for (const name of ["Optimized 1.21.11", "PvP practice", "Survival with friends"])
      await view.getByText(name, { exact: true }).first().waitFor({ state: "visible" });
    // The samples have their terms accepted.
    assert.equal(await page.locator('dialog[aria-labelledby="terms-title"]').evaluate((d) => d.open), false);
  });

  it("asks for the terms when the address says so", async () => {
    await page.goto(`${origin}/?terms`, { waitUntil: "load" });
    const dialog = page.locator('dialog[aria-labelledby="terms-title"]');
    await dialog.waitFor({ state: "visible" });
    assert.equal(await dialog.locator("h2").textContent(), "Before you start");
    await dialog.getByRole("button", { name: "Accept and continue" }).click();
    await dialog.waitFor({ state: "hidden" });
  });
});
