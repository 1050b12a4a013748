import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { instanceView } from "../../testing/instanceView";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";
import type { UiStore } from "../../lib/store.svelte";
import type { FpsResult, InstanceView, PcInfo } from "../../lib/host/records";
import { averageChange, comparisonRows } from "./performance";

let fake: FakeHost;
let store: UiStore;
let target: HTMLElement;

const DAY = 86_400_000;

function result(at_ms: number, avg: number, settings: Record<string, string> = {}): FpsResult {
  return {
    at_ms,
    avg,
    median: avg,
    low5: avg / 2,
    min: 1,
    max: avg * 2,
    samples: [],
    render_distance: 12,
    window: "1280x720",
    fullscreen: false,
    mods: 5,
    minecraft: "1.21.11",
    java: "21.0.5",
    hud: true,
    preset: null,
    settings,
    note: "",
  };
}

function view(id: string, name: string, fps_results: FpsResult[]): Partial<InstanceView> {
  return instanceView({ id, name, graphics_preset: "balanced", fps_results });
}

const ONE_GPU: PcInfo = { ram_gb: 15.6, threads: 8, gpus: ["GeForce RTX 3060"], discrete_gpu: true, low_end: false, reason: "" };
const TWO_GPUS: PcInfo = { ...ONE_GPU, gpus: ["Intel UHD Graphics 630", "GeForce RTX 3060"] };

let views: Record<string, Partial<InstanceView>>;

compileFirst(() => import("./PerformanceTab.svelte"));

beforeEach(async () => {
  ({ fake, target } = await openStage());
  views = {
    a: view("a", "Alpha", [result(3 * DAY, 100, { Chunks: "12", Clouds: "fast" }), result(DAY, 90)]),
    b: view("b", "Beta", [result(2 * DAY, 80, { Chunks: "8", Particles: "minimal" })]),
    c: view("c", "Gamma", []),
  };
  fake.answers.get_settings = () => ({ theme: "dark", check_updates: false });
  fake.answers.list_instances = () => Object.values(views).map((v) => ({ id: v.id, name: v.name }));
  fake.answers.get_instance = ({ id }) => structuredClone(views[id]);
  fake.answers.pc_info = () => ONE_GPU;
  store = (await import("../../lib/store.svelte")).store;
  await store.init();
  fake.calls.length = 0;
});

afterEach(closeStage);

async function show(detail = views.a) {
  const Tab = (await import("./PerformanceTab.svelte")).default;
  mountOnStage(Tab, { detail: structuredClone(detail) });
  await settle();
}

const gpuBox = () => target.querySelector('[role="group"][aria-label="Graphics card"]');
const compareSelect = () => target.querySelector<HTMLSelectElement>('select[aria-label="Compare the selected result with"]')!;
const rows = () => [...target.querySelectorAll<HTMLTableRowElement>("table.results tbody tr")];

async function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event("change"));
  await settle();
}

describe("graphics card box", () => {
  it.each([
    [true, false, "The FPS test runs inside Tarnwick Client. Turn it on in the instance settings (the gear next to Play)."],
    [false, false, "The FPS test runs inside Tarnwick Client, which is not built for Minecraft 1.20.1 yet, so it cannot be turned on for this instance."],
    [false, true, "The FPS test runs inside Tarnwick Client, which is not built for Minecraft 1.20.1 yet, so it cannot be turned on for this instance."],
  ])("with the client built %s and switched on %s, says why the FPS test cannot run", async (client_available, tarnwick_client, line) => {
    await show({ ...views.a, minecraft: "1.20.1", client_available, tarnwick_client });
    expect(target.querySelector(".copper")?.textContent?.trim()).toBe(line);
    expect((byText(target, "button", "Run FPS test") as HTMLButtonElement).disabled).toBe(true);
  });

  it("stays hidden with one graphics card and never asks for the preference", async () => {
    await show();
    expect(target.textContent).toContain("This PC: 8 CPU threads, 16 GB memory, GeForce RTX 3060.");
    expect(gpuBox()).toBeNull();
    expect(fake.called("gpu_preference")).toHaveLength(0);
  });

  it("stays hidden with two adapters when none is discrete, and when the preference cannot be read", async () => {
    fake.answers.pc_info = () => ({ ...TWO_GPUS, discrete_gpu: false });
    await show();
    expect(gpuBox()).toBeNull();
    expect(fake.called("gpu_preference")).toHaveLength(0);
    closeStage();

    ({ fake, target } = await openStage());
    fake.answers.pc_info = () => TWO_GPUS;
    fake.answers.gpu_preference = () => Promise.reject("The system did not take the graphics setting: no");
    await show();
    expect(fake.called("gpu_preference")).toHaveLength(1);
    expect(gpuBox()).toBeNull();
  });

  it("sends the fast card on a press and turns to the checked text", async () => {
    fake.answers.pc_info = () => TWO_GPUS;
    fake.answers.gpu_preference = () => ({ fast: false, programs: 2 });
    let release!: () => void;
    fake.answers.set_gpu_preference = ({ fast }) =>
      new Promise((resolve) => (release = () => resolve({ fast, programs: 2 })));
    await show();
    expect(gpuBox()?.textContent).toContain("This PC has two graphics cards. The system may run Minecraft on the slower built-in one.");

    const use = byText(gpuBox()!, "button", "Use the fast graphics card") as HTMLButtonElement;
    use.click();
    await settle();
    expect(fake.called("set_gpu_preference")).toEqual([{ fast: true }]);
    expect(use.disabled).toBe(true);
    release();
    await settle();

    expect(gpuBox()?.textContent).toContain("Minecraft runs on the fast graphics card");
    const back = byText(gpuBox()!, "button", "Let the system choose again") as HTMLButtonElement;
    expect(back.disabled).toBe(false);
  });

  it("shows a refusal in the error line and keeps the box as it was", async () => {
    fake.answers.pc_info = () => TWO_GPUS;
    fake.answers.gpu_preference = () => ({ fast: false, programs: 0 });
    fake.answers.set_gpu_preference = () => Promise.reject("The system did not take the graphics setting: read-only");
    await show();
    (byText(gpuBox()!, "button", "Use the fast graphics card") as HTMLButtonElement).click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe("The system did not take the graphics setting: read-only");
    expect(byText(gpuBox()!, "button", "Use the fast graphics card")).toBeTruthy();
  });
});

describe("results and their comparison", () => {
  it("asks every listed instance for its results, and again at each change of content", async () => {
    await show();
    expect(fake.called("get_instance").map((a) => a.id).sort()).toEqual(["a", "b", "c"]);
    store.contentVersion += 1;
    await settle();
    expect(fake.called("get_instance")).toHaveLength(6);
  });

  it("selects the newest at first, a clicked row after, and never offers the selected result itself", async () => {
    await show();
    expect(rows().map((r) => r.classList.contains("selected"))).toEqual([true, false]);
    const offered = () => [...compareSelect().options].map((o) => o.value);
    expect(offered()).toEqual(["", `Alpha|${DAY}`, `Beta|${2 * DAY}`]);
    expect(compareSelect().options[2].textContent).toMatch(/^Beta: 80 FPS, /);

    rows()[1].click();
    await settle();
    expect(rows().map((r) => r.classList.contains("selected"))).toEqual([false, true]);
    expect(offered()).toEqual(["", `Alpha|${3 * DAY}`, `Beta|${2 * DAY}`]);
  });

  it("compares with another instance's result: the change of the average and every setting of both", async () => {
    await show();
    await choose(compareSelect(), `Beta|${2 * DAY}`);
    const table = target.querySelector("table.compare")!;
    expect([...table.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["", "This (Alpha)", "Beta"]);
    const lines = [...table.querySelectorAll("tbody tr")].map((tr) =>
      [...tr.querySelectorAll("td")].map((td) => td.textContent?.replace(/\s+/g, " ").trim()),
    );
    expect(lines[0]).toEqual(["Average FPS", "100 +25.0 %", "80"]);
    expect(lines.slice(4).map((l) => l[0])).toEqual(["Window", "Chunks", "Clouds", "Particles"]);
    expect(lines.slice(5)).toEqual([
      ["Chunks", "12", "8"],
      ["Clouds", "fast", "–"],
      ["Particles", "–", "minimal"],
    ]);
    const tinted = [...table.querySelectorAll("tbody tr")].map((tr) => tr.classList.contains("differs"));
    expect(tinted).toEqual([false, false, false, false, false, true, true, true]);
    expect(target.textContent).toContain("Highlighted rows differ.");
  });

  it("deletes a result without selecting its row, and reloads even when the deletion fails", async () => {
    fake.answers.delete_fps_result = () => Promise.reject("no such result");
    await show();
    const trash = rows()[1].querySelector<HTMLButtonElement>('button[aria-label="Delete this result"]')!;
    trash.click();
    await settle();
    expect(fake.called("delete_fps_result")).toEqual([{ id: "a", atMs: DAY }]);
    expect(rows().map((r) => r.classList.contains("selected"))).toEqual([true, false]);
    expect(target.querySelector('[role="alert"]')?.textContent).toBe("no such result");
    expect(store.contentVersion).toBe(1);
  });
});

describe("average change", () => {
  it.each([
    [100, 80, "+25.0 %"],
    [80, 100, "-20.0 %"],
    [80, 80, "+0.0 %"],
    [100, 0, ""],
    [100, null, ""],
  ])("%s against %s reads %j", (own, other, text) => {
    expect(averageChange(own, other)).toBe(text);
  });

  it("keeps a setting row apart from a fixed row of the same label", () => {
    const labels = comparisonRows(result(1, 1, { Mods: "on" }), result(2, 1)).map((r) => `${r.setting}|${r.label}`);
    expect(new Set(labels).size).toBe(labels.length);
  });
});
