// Starts the real launcher in browser-transport mode and Debian's Chromium
// for it, each in a throw-away folder, and tears both down again.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, "../..");

export const launcherPath = process.env.TW_LAUNCHER || join(repo, "build/app/native/tarnwick-launcher");
export const chromiumPath = "/usr/bin/chromium";

// Why the run cannot happen here, or null when everything is in place.
export function whatIsMissing() {
  const missing = [];
  if (!existsSync(launcherPath)) missing.push(`no launcher at ${launcherPath} (build it, or set TW_LAUNCHER)`);
  if (!existsSync(chromiumPath)) missing.push(`no Chromium at ${chromiumPath}`);
  return missing.length ? missing.join("; ") : null;
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

const SERVING = /^Serving (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s]+))$/;

// Resolves once the launcher has printed its address; rejects when it exits
// first or stays silent for `timeoutMs`.
export function startLauncher(dataDir, { timeoutMs = 30_000 } = {}) {
  const child = spawn(launcherPath, ["--serve"], {
    env: {
      ...process.env,
      TARNWICK_DATA: dataDir,
      // Anything the launcher fetches goes to a closed loopback port, so a job
      // that needs the network fails at once and nothing leaves the machine.
      http_proxy: "http://127.0.0.1:9",
      https_proxy: "http://127.0.0.1:9",
      HTTP_PROXY: "http://127.0.0.1:9",
      HTTPS_PROXY: "http://127.0.0.1:9",
      ALL_PROXY: "http://127.0.0.1:9",
      all_proxy: "http://127.0.0.1:9",
      no_proxy: "",
      NO_PROXY: "",
      TARNWICK_ONLINE: "http://127.0.0.1:9",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolvePromise, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`launcher printed no address within ${timeoutMs} ms; stdout: ${out} stderr: ${stderr}`));
    }, timeoutMs);
    child.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`launcher exited (${code ?? signal}) before serving; stdout: ${out} stderr: ${stderr}`));
    });
    child.stdout.on("data", (d) => {
      out += d;
      const lines = out.split("\n");
      for (const line of lines.slice(0, -1)) {
        const m = SERVING.exec(line);
        if (!m) continue;
        clearTimeout(timer);
        child.removeAllListeners("exit");
        resolvePromise({
          child,
          address: m[1],
          origin: `http://127.0.0.1:${m[2]}`,
          token: m[3],
          stderr: () => stderr,
        });
        return;
      }
    });
  });
}

export async function stopLauncher(child, timeoutMs = 5_000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
  await exited;
  clearTimeout(timer);
}

// playwright-core is a dependency of the page project, not of this folder.
export function playwright() {
  const require = createRequire(join(repo, "app/web/package.json"));
  return require("playwright-core");
}

export async function startChromium(userDataDir) {
  const { chromium } = playwright();
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    timeout: 30_000,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export function removeDir(dir) {
  if (dir) rmSync(dir, { recursive: true, force: true });
}
