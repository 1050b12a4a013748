// What every end-to-end file sets up and tears down: the check that the
// programs are there, a Chromium with a page, and one launcher (or test host)
// start on throw-away folders with that page on it.
import assert from "node:assert/strict";
import { realpathSync } from "node:fs";
import { it } from "node:test";
import { removeDir, startChromium, startHost, startLauncher, stopLauncher, tempDir } from "./launcher.mjs";

// `missing` as it is (null or why the run cannot happen); on CI, where
// nothing may be missing, a skipped suite would hide that, so it fails.
export function failOnCi(missing, what) {
  if (missing && process.env.CI) it(`has ${what}`, () => assert.fail(missing));
  return missing;
}

// A Chromium on a fresh profile and its first page in a window of `viewport`
// (null: Chromium's own).
// `chromium` goes to startChromium; `onContext(context)` runs before the page
// is taken (init scripts, permissions).
export async function openBrowser({ viewport = { width: 1280, height: 800 }, chromium = {}, onContext } = {}) {
  const b = { profileDir: tempDir("tw-e2e-chromium-") };
  b.context = await startChromium(b.profileDir, chromium);
  b.context.setDefaultTimeout(15_000);
  await onContext?.(b.context);
  b.page = b.context.pages()[0] ?? (await b.context.newPage());
  if (viewport) await b.page.setViewportSize(viewport);
  return b;
}

export async function closeBrowser(b) {
  await b?.context?.close().catch(() => {});
  removeDir(b?.profileDir);
}

export async function acceptTerms(page) {
  const terms = page.locator('dialog[aria-labelledby="terms-title"]');
  await terms.waitFor({ state: "visible" });
  await terms.getByRole("button", { name: "Accept and continue" }).click();
  await terms.waitFor({ state: "hidden" });
}

// A command the way the page sends it, through the page script's own
// exports (importing the same URL gives the running module): for setting the
// scene, not for what a user does.
export function pageApi(page, method, ...args) {
  return page.evaluate(
    async ([method, args]) => {
      const m = await import(document.querySelector('script[type="module"]').src);
      return m.api[method](...args);
    },
    [method, args],
  );
}

// One launcher start, all of it in `s`: `s.dataDir`; with `desktop`, its own
// desktop folders `s.xdgData` and `s.xdgConfig` (trash, sealing key) that the
// test can look into; `s[name]` for each of `folders`; `s.launcher` (what
// startLauncher resolves to), `s.context` and `s.page`, loaded (its answer in
// `s.response`) unless `load` is false, with the terms accepted if `terms`.
//   program: "host" (the test host) or "launcher" (the real one)
//   env: added to the launcher's environment, or a (maybe async) function of
//     `s` (the folders made, nothing started yet) returning it
//   onContext(context, s), onPage(page, s): run before the page loads
//   viewport, chromium: as for openBrowser
export async function startSession(prefix, options = {}) {
  const { program = "host", desktop = false, folders = [], env = {}, onPage, load = true, terms = false } = options;
  const s = { dataDir: realpathSync(tempDir(`tw-e2e-${prefix}-`)), dirs: [] };
  const folder = (name, suffix) => {
    s[name] = realpathSync(tempDir(`tw-e2e-${prefix}-${suffix}-`));
    s.dirs.push(s[name]);
  };
  try {
    if (desktop) {
      folder("xdgData", "share");
      folder("xdgConfig", "config");
    }
    for (const name of folders) folder(name, name);
    const extra = typeof env === "function" ? await env(s) : env;
    const start = program === "host" ? startHost : startLauncher;
    const desktopEnv = desktop ? { XDG_DATA_HOME: s.xdgData, XDG_CONFIG_HOME: s.xdgConfig } : {};
    s.launcher = await start(s.dataDir, { env: { ...desktopEnv, ...extra } });
    const onContext = options.onContext && ((context) => options.onContext(context, s));
    Object.assign(s, await openBrowser({ viewport: options.viewport, chromium: options.chromium, onContext }));
    await onPage?.(s.page, s);
    if (load) s.response = await s.page.goto(s.launcher.address, { waitUntil: "load" });
    if (terms) await acceptTerms(s.page);
  } catch (e) {
    await endSession(s);
    throw e;
  }
  return s;
}

// Closes the browser, stops the launcher with any game it started and
// removes every folder of the session.
export async function endSession(s) {
  if (!s) return;
  await closeBrowser(s);
  await stopLauncher(s.launcher?.child);
  for (const dir of [s.dataDir, ...s.dirs]) removeDir(dir);
}
