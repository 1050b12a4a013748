// Starts the real launcher (or the test host: the same application against
// local fakes) in browser-transport mode and Debian's Chromium for it, each in
// a throw-away folder, and tears both down again.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, "../..");

export const launcherPath = process.env.TW_LAUNCHER || join(repo, "build/app/native/tarnwick-launcher");
export const hostPath = process.env.TW_E2E_HOST || join(repo, "build/tests/e2e/host/tarnwick-e2e-host");
export const chromiumPath = "/usr/bin/chromium";

// Why the run cannot happen here, or null when everything is in place.
// `needs`: "launcher" (the real one), "host" (the test host) or "chromium".
export function whatIsMissing({ needs = "launcher" } = {}) {
  const missing = [];
  if (needs === "host" && !existsSync(hostPath))
    missing.push(`no test host at ${hostPath} (build it, or set TW_E2E_HOST)`);
  if (needs === "launcher" && !existsSync(launcherPath))
    missing.push(`no launcher at ${launcherPath} (build it, or set TW_LAUNCHER)`);
  if (!existsSync(chromiumPath)) missing.push(`no Chromium at ${chromiumPath}`);
  return missing.length ? missing.join("; ") : null;
}

// Where tests leave screenshots and other things worth a look after a run.
export function artifactDir(...parts) {
  const dir = join(process.env.TW_E2E_ARTIFACTS || join(repo, "build/e2e-artifacts"), ...parts);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Polls `check` every 50 ms until it returns something truthy, and returns that.
export async function waitFor(what, check, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// "Serving http://127.0.0.1:PORT/PREFIX/?token=TOKEN": the page, commands,
// events and files all live below the prefix.
const SERVING = /^Serving (http:\/\/127\.0\.0\.1:(\d+)(\/[^?\s]*\/)\?token=([^\s]+))$/;

// Started children, ended with their process groups (the games they start
// included) should the test process end without tearing them down.
const started = new Set();
process.on("exit", () => {
  for (const child of started) killGroup(child, "SIGKILL");
});

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

// Resolves once the launcher has printed its address; rejects when it exits
// first or stays silent for `timeoutMs`. `program` is the real launcher unless
// given (see startHost); `env` adds to the environment.
export function startLauncher(dataDir, { timeoutMs = 30_000, program = launcherPath, env = {} } = {}) {
  const child = spawn(program, ["--serve"], {
    env: {
      ...process.env,
      TARNWICK_DATA: dataDir,
      // Anything the launcher fetches goes to a closed loopback port, so a job
      // that needs the network fails at once and nothing leaves the machine.
      // (The test host sets the same for itself, with its fakes let through.)
      http_proxy: "http://127.0.0.1:9",
      https_proxy: "http://127.0.0.1:9",
      HTTP_PROXY: "http://127.0.0.1:9",
      HTTPS_PROXY: "http://127.0.0.1:9",
      ALL_PROXY: "http://127.0.0.1:9",
      all_proxy: "http://127.0.0.1:9",
      no_proxy: "",
      NO_PROXY: "",
      TARNWICK_ONLINE: "http://127.0.0.1:9",
      // The sealing key, the trash and caches stay in the throw-away folder,
      // never in the home of whoever runs the tests.
      XDG_CONFIG_HOME: join(dataDir, ".home", "config"),
      XDG_DATA_HOME: join(dataDir, ".home", "share"),
      XDG_CACHE_HOME: join(dataDir, ".home", "cache"),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
    // Its own process group, so stopping it also ends the games it started.
    detached: true,
  });
  started.add(child);
  child.once("exit", () => started.delete(child));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolvePromise, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      killGroup(child, "SIGKILL");
      reject(new Error(`launcher printed no address within ${timeoutMs} ms; stdout: ${out} stderr: ${stderr}`));
    }, timeoutMs);
    child.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    const early = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`launcher exited (${code ?? signal}) before serving; stdout: ${out} stderr: ${stderr}`));
    };
    child.on("exit", early);
    child.stdout.on("data", (d) => {
      out += d;
      const lines = out.split("\n");
      for (const line of lines.slice(0, -1)) {
        const m = SERVING.exec(line);
        if (!m) continue;
        clearTimeout(timer);
        child.off("exit", early);
        resolvePromise({
          child,
          address: m[1],
          origin: `http://127.0.0.1:${m[2]}`,
          // The prefix without its last "/": `${base}/ipc/app_info`.
          base: `http://127.0.0.1:${m[2]}${m[3].slice(0, -1)}`,
          prefix: m[3],
          token: m[4],
          stderr: () => stderr,
        });
        return;
      }
    });
  });
}

// The launcher's (or host's) whole process group: the launcher and any game
// it started.
export async function stopLauncher(child, timeoutMs = 5_000) {
  if (!child) return;
  if (child.exitCode !== null || child.signalCode !== null) {
    killGroup(child, "SIGKILL");
    return;
  }
  const exited = new Promise((r) => child.once("exit", r));
  killGroup(child, "SIGTERM");
  const timer = setTimeout(() => killGroup(child, "SIGKILL"), timeoutMs);
  await exited;
  clearTimeout(timer);
  // A game that outlived its launcher goes too.
  killGroup(child, "SIGKILL");
}

// The test host: the launcher against local fakes of every outside service
// (game files, Fabric, Java, sign-in, catalogue). The same address line and
// the same page; `env` may set FAKE_JAVA_SCRIPT for the game's behaviour.
export function startHost(dataDir, options = {}) {
  return startLauncher(dataDir, { ...options, program: hostPath });
}

// playwright-core is a dependency of the page project, not of this folder.
export function playwright() {
  const require = createRequire(join(repo, "app/web/package.json"));
  return require("playwright-core");
}

// `webgl`: WebGL on the software renderer (SwiftShader) in place of no GPU
// at all; the other options go to the browser context as they are.
export async function startChromium(userDataDir, { webgl = false, ...contextOptions } = {}) {
  const { chromium } = playwright();
  return chromium.launchPersistentContext(userDataDir, {
    ...contextOptions,
    executablePath: chromiumPath,
    headless: true,
    timeout: 30_000,
    args: [
      "--headless",
      "--no-sandbox",
      ...(webgl ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"] : ["--disable-gpu"]),
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Only loopback pages load (Chromium never proxies those); anything
      // else, such as the preview's sample icons, fails at a closed port.
      "--proxy-server=http://127.0.0.1:9",
    ],
  });
}

export function removeDir(dir) {
  if (dir) rmSync(dir, { recursive: true, force: true });
}
