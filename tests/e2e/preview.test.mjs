// The built page outside the launcher: app/dist served as plain files, as an
// ordinary browser would get it, runs on the preview backend with its badge
// and sample instances.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";
import { after, before, describe, it } from "node:test";
import { repo, whatIsMissing } from "./launcher.mjs";
import { closeBrowser, failOnCi, openBrowser } from "./session.mjs";

const dist = join(repo, "app/dist");
const missing = failOnCi(
  whatIsMissing({ needs: "chromium" }) ??
    (existsSync(join(dist, "index.html")) ? null : `no built page in ${dist} (npm run build)`),
  "the built page and Chromium",
);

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
  let server, origin, browser, page;

  before(async () => {
    server = await serveDist();
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await openBrowser({ viewport: { width: 1100, height: 720 } });
    page = browser.page;
  });

  after(async () => {
    await closeBrowser(browser);
    await new Promise((r) => (server ? server.close(r) : r()));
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
