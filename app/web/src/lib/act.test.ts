import { describe, expect, it } from "vitest";
import { act } from "./act";

function gate() {
  let open!: () => void;
  let fail!: (e: unknown) => void;
  const done = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { done, open, fail };
}

const line = () => ({ error: "an older failure" as string | null, saving: false, deleting: false });

describe("act", () => {
  it("clears the error line, holds the flag while the work runs and drops it after", async () => {
    const ui = line();
    const g = gate();
    const running = act(ui, () => g.done, "saving");
    expect(ui).toEqual({ error: null, saving: true, deleting: false });
    g.open();
    expect(await running).toBe(true);
    expect(ui).toEqual({ error: null, saving: false, deleting: false });
  });

  it.each([
    ["a rejected promise with an Error", () => Promise.reject(new Error("Disk full")), "Disk full"],
    ["a rejected promise with the launcher's text", () => Promise.reject("No such instance"), "No such instance"],
    [
      "a synchronous throw",
      () => {
        throw new Error("Not a number");
      },
      "Not a number",
    ],
  ])("shows the failure of %s and drops the flag", async (_, work, text) => {
    const ui = line();
    expect(await act(ui, work, "saving")).toBe(false);
    expect(ui).toEqual({ error: text, saving: false, deleting: false });
  });

  it("runs without a flag and returns only after the work", async () => {
    const ui = line();
    const seen: string[] = [];
    await act(ui, async () => {
      await Promise.resolve();
      seen.push("work");
    });
    seen.push("after");
    expect(seen).toEqual(["work", "after"]);
    expect(ui.error).toBeNull();
  });

  it("lets a second action on the same line start while one runs: the later failure stays", async () => {
    const ui = line();
    const first = gate();
    const second = gate();
    const a = act(ui, () => first.done, "saving");
    const b = act(ui, () => second.done, "deleting");
    expect(ui.saving && ui.deleting).toBe(true);
    second.fail(new Error("In use"));
    expect(await b).toBe(false);
    expect(ui).toEqual({ error: "In use", saving: true, deleting: false });
    first.open();
    expect(await a).toBe(true);
    expect(ui).toEqual({ error: "In use", saving: false, deleting: false });
  });
});
