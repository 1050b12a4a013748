import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, settle, type FakeHost } from "../../testing/fakeHost";
import { closeStage, compileFirst, mountOnStage, openStage } from "../../testing/stage";

let fake: FakeHost;
let target: HTMLElement;
let svelte: typeof import("svelte");

const group = (id: string, bytes: number) => ({ id, label: `Label ${id}`, detail: `Detail ${id}`, bytes, files: 3 });

compileFirst(() => import("./CleanupDialog.svelte"));

beforeEach(async () => {
  ({ fake, svelte, target } = await openStage());
});

afterEach(closeStage);

async function show() {
  const CleanupDialog = (await import("./CleanupDialog.svelte")).default;
  mountOnStage(CleanupDialog, { open: true, onclose: () => {} });
  await settle();
}

const main = () => target.querySelector<HTMLButtonElement>("footer .btn.primary")!;
const boxes = () => [...target.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];

describe("storage clean-up", () => {
  it("chooses every group with bytes, removes them and measures again", async () => {
    fake.answers.storage_scan = () => ({ total_bytes: 9_000_000, note: "A game is running.", groups: [group("logs", 4_000_000), group("java", 0), group("assets", 2_000_000)] });
    await show();
    expect(target.textContent).toContain("The launcher's folder holds 9.0 MB.");
    expect(target.textContent).toContain("A game is running.");
    expect(boxes().map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [false, true],
      [true, false],
    ]);
    expect(target.textContent).toContain("Nothing");
    expect(main().textContent?.trim()).toBe("Remove 6.0 MB");

    boxes()[2].click();
    await settle();
    expect(main().textContent?.trim()).toBe("Remove 4.0 MB");

    fake.answers.storage_clean = () => 4_000_000;
    fake.answers.storage_scan = () => ({ total_bytes: 5_000_000, note: null, groups: [group("logs", 0), group("java", 0), group("assets", 2_000_000)] });
    main().click();
    await settle();
    expect(fake.called("storage_clean")).toEqual([{ groups: ["logs"] }]);
    expect(target.textContent).toContain("Freed 4.0 MB.");
    expect(boxes().every((b) => !b.checked)).toBe(true);
    expect(main().textContent?.trim()).toBe("Nothing to remove");
    expect(main().disabled).toBe(true);
  });

  it("a refused scan shows only its sentence", async () => {
    fake.answers.storage_scan = () => Promise.reject("unknown command storage_scan");
    await show();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe("unknown command storage_scan");
    expect(boxes()).toEqual([]);
    expect(target.textContent).not.toContain("Looking for files nothing uses…");
    expect(main().disabled).toBe(true);
  });

  it("a refused clean keeps the report and the choice", async () => {
    fake.answers.storage_scan = () => ({ total_bytes: 1_000_000, note: null, groups: [group("logs", 500_000)] });
    fake.answers.storage_clean = () => Promise.reject("Close the game first.");
    await show();
    byText(target, "button", "Remove 500 KB").click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe("Close the game first.");
    expect(boxes()[0].checked).toBe(true);
    expect(main().disabled).toBe(false);
  });
});
