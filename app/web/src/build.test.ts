// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";

// The launcher embeds whatever the build writes, so its shape is checked on a
// real build into a folder of its own.
let out: string;
let files: string[];
let html: string;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "tw-page-build-"));
  await build({
    root: resolve(__dirname, ".."),
    logLevel: "silent",
    build: { outDir: out, emptyOutDir: true },
  });
  files = readdirSync(join(out, "assets")).sort();
  html = readFileSync(join(out, "index.html"), "utf8");
}, 60_000);

afterAll(() => rmSync(out, { recursive: true, force: true }));

// The views that load when first shown (views/onDemand.ts).
const VIEWS = ["instancepage", "musicview", "browseview", "skinsview", "screenshotsview", "friendsview", "studioview", "settingsview"];

const HASHED = /^[a-z0-9-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/;
const read = (name: string) => readFileSync(join(out, "assets", name), "utf8");
const one = (prefix: string, ext: string) => {
  const found = files.filter((f) => f.startsWith(`${prefix}-`) && f.endsWith(ext) && HASHED.test(f));
  expect(found, `${prefix}-*${ext}`).toHaveLength(1);
  return found[0];
};

describe("page build", () => {
  it("writes only index.html and hashed files under assets/", () => {
    expect(readdirSync(out).sort()).toEqual(["assets", "index.html"]);
    for (const f of files) expect(f).toMatch(HASHED);
  });

  it("has one style sheet, the page script, the on-demand modules and a module per view beside the library", () => {
    expect(files.filter((f) => f.endsWith(".css"))).toEqual([one("style", ".css")]);
    const named = ["index", "window", "webview", "dist-js", "skinview3d", "preview", ...VIEWS].map((name) => one(name, ".js"));
    // Any other module is a piece the views share, and only they load it.
    const views = VIEWS.map((name) => read(one(name, ".js")));
    for (const shared of files.filter((f) => f.endsWith(".js") && !named.includes(f))) {
      expect(views.some((code) => code.includes(`"./${shared}"`)), shared).toBe(true);
      expect(html).not.toContain(shared);
    }
  });

  // The first screen is the library: the other views load the first time they
  // show, so the browser parses only the frame and the library before it starts.
  it("loads the views beside the library only when they are shown", () => {
    const page = read(one("index", ".js"));
    for (const name of VIEWS) {
      const file = one(name, ".js");
      expect(html).not.toContain(file);
      expect(page).toMatch(new RegExp(`import\\("\\./${file.replace(/[.]/g, "\\.")}"\\)`));
      expect(page).not.toMatch(new RegExp(`^import[^;]*"\\./${file.replace(/[.]/g, "\\.")}"`, "m"));
    }
  });

  it("loads the host script, then the page script, then the style sheet", () => {
    const host = html.indexOf('<script src="./__host.js"></script>');
    const page = html.indexOf(`<script type="module" crossorigin src="./assets/${one("index", ".js")}"></script>`);
    const style = html.indexOf(`<link rel="stylesheet" crossorigin href="./assets/${one("style", ".css")}">`);
    expect(host).toBeGreaterThan(0);
    expect(page).toBeGreaterThan(host);
    expect(style).toBeGreaterThan(page);
    expect(html.match(/<script/g)).toHaveLength(2);
  });

  // Text waits for the face, and a face is asked for only once laid-out text
  // needs it: named up front, it loads beside the page script.
  it("names the Latin face of the typeface before the style sheet, as a font the sheet's own request takes", () => {
    const face = one("geologica-latin-full-normal", ".woff2");
    const preload = html.indexOf(`<link rel="preload" as="font" type="font/woff2" crossorigin href="./assets/${face}">`);
    expect(preload).toBeGreaterThan(0);
    expect(preload).toBeLessThan(html.indexOf('<link rel="stylesheet"'));
    expect(read(one("style", ".css"))).toContain(`url(./${face})`);
    expect(html.match(/rel="preload"/g)).toHaveLength(1);
  });

  it("names its icon, so the browser never asks for /favicon.ico outside the page", () => {
    const icon = one("cluster", ".png");
    expect(html).toContain(`<link rel="icon" type="image/png" href="./assets/${icon}" />`);
  });

  it("lets text in scripts the bundled face lacks fall back to the system's faces", () => {
    const css = read(one("style", ".css"));
    const stack = /--font:\s*([^;]+);/.exec(css)?.[1] ?? "";
    expect(stack.split(",")[0].trim()).toMatch(/^"?Geologica"?$/);
    for (const face of ["system-ui", "Noto Sans CJK JP", "Noto Sans CJK KR", "sans-serif"]) expect(stack).toContain(face);
    expect(stack).not.toContain("Segoe UI");
  });

  it("leaves the on-demand modules out of the first load", () => {
    for (const name of ["window", "webview", "dist-js", "skinview3d", "preview"]) expect(html).not.toContain(`/assets/${name}-`);
    const page = read(one("index", ".js"));
    for (const name of ["window", "webview", "dist-js", "skinview3d", "preview"]) expect(page).toContain(`${one(name, ".js")}`);
    expect(read(one("webview", ".js"))).toContain(one("window", ".js"));
  });

  it("bundles the typeface and names nothing outside the page", () => {
    const css = read(one("style", ".css"));
    const urls = [...css.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/["']/g, ""));
    expect(urls.length).toBeGreaterThan(0);
    // Pictures drawn by the sheet itself travel inside it as data.
    for (const url of urls.filter((u) => !u.startsWith("data:image/svg+xml,"))) {
      expect(url).toMatch(/^\.\/geologica-[A-Za-z0-9_-]+\.woff2$/);
      expect(files).toContain(url.slice("./".length));
    }
    expect(html).not.toMatch(/https?:\/\//);
  });

  // The browser transport serves the page below a prefix of its own run, so
  // no address in it may start at the root.
  it("names its own files by relative addresses only", () => {
    expect(html).not.toMatch(/(?:src|href)="\//);
    for (const f of files.filter((f) => f.endsWith(".js") || f.endsWith(".css")))
      expect(read(f), f).not.toMatch(/["'(]\/(?:assets\/|__host\.js)/);
  });
});
