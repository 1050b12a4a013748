// A quit while work is in flight, against the test host as a real process:
// SIGTERM during an install that waits on its download ends the launcher
// cleanly, and what the install had planned goes with it.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { removeDir, startHost, stopLauncher, tempDir, waitFor, whatIsMissing } from "./launcher.mjs";
import { failOnCi } from "./session.mjs";

const missing = failOnCi(whatIsMissing({ needs: "host" }), "the test host");

async function call(launcher, command, args = {}) {
  const r = await fetch(`${launcher.base}/ipc/${command}`, {
    method: "POST",
    headers: { "X-TW-Token": launcher.token },
    body: JSON.stringify(args),
    signal: AbortSignal.timeout(20_000),
  });
  const body = await r.json();
  if (r.status !== 200) throw new Error(`${command}: ${JSON.stringify(body)}`);
  return body;
}

async function jobEnd(launcher, id) {
  return waitFor(
    `the end of ${id}`,
    async () => (await call(launcher, "list_jobs")).find((j) => j.id === id && j.done)?.done,
    60_000,
  );
}

function plans(folder) {
  const own = join(folder, ".tarnwick");
  return existsSync(own) ? readdirSync(own).filter((n) => n.startsWith("planned-")) : [];
}

describe("a quit during an install", { skip: missing ?? false }, () => {
  const data = tempDir("tw-e2e-quit-");
  let launcher;
  after(async () => {
    await stopLauncher(launcher?.child);
    removeDir(data);
  });

  it("SIGTERM while the file stalls exits 0 and leaves no plan", async () => {
    launcher = await startHost(data, { env: { FAKE_STALLED_CATALOGUE_FILES: "1" } });
    const created = await jobEnd(
      launcher,
      await call(launcher, "create_instance", { req: { name: "Quit", minecraft: "1.21.4", preset: "blank", path: null } }),
    );
    assert.ok(created.ok, JSON.stringify(created));
    const id = created.result?.instance_id;
    assert.ok(id, JSON.stringify(created));
    const folder = join(data, "instances", id);

    await call(launcher, "install_project", { id, projectId: "e2emod1", title: "E2E Mod 1", kind: "mod" });
    await waitFor("the install's plan on disk", () => plans(folder).length > 0, 20_000);

    const { child } = launcher;
    const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
    process.kill(child.pid, "SIGTERM");
    const end = await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 20_000))]);
    assert.deepEqual(end, { code: 0, signal: null }, `${JSON.stringify(end)}; stderr: ${launcher.stderr()}`);
    assert.deepEqual(plans(folder), []);
    assert.equal(existsSync(join(folder, "mods", "e2e-mod-1-1.0.jar")), false);
  });
});
