import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let svelte: typeof import("svelte");
let shown: Record<string, any> | null = null;
let released: number[];

beforeEach(async () => {
  vi.resetModules();
  svelte = await import("svelte");
  released = [];
});

afterEach(() => {
  if (shown) svelte.unmount(shown);
  shown = null;
  document.body.innerHTML = "";
});

async function show(gb: number, disabled = false) {
  const MemorySlider = (await import("./MemorySlider.svelte")).default;
  shown = svelte.mount(MemorySlider, {
    target: document.body,
    props: { gb, label: "Memory in gigabytes", disabled, onrelease: (n: number) => released.push(n) },
  });
  svelte.flushSync();
}

const range = () => document.querySelector<HTMLInputElement>('input[type="range"][aria-label="Memory in gigabytes"]')!;
const figure = () => document.querySelector("output")!.textContent;

function slide(to: string, event: "input" | "change") {
  range().value = to;
  range().dispatchEvent(new Event(event, { bubbles: true }));
  svelte.flushSync();
}

describe("memory slider", () => {
  it.each([
    [1, "2", "2 GB", "0%"],
    [4, "4", "4 GB", `${(2 / 14) * 100}%`],
    [40, "16", "16 GB", "100%"],
  ])("shows a stored %i GB on the range's scale", async (gb, value, text, fill) => {
    await show(gb);
    expect(range().min).toBe("2");
    expect(range().max).toBe("16");
    expect(range().value).toBe(value);
    expect(figure()).toBe(text);
    expect(range().style.getPropertyValue("--fill")).toBe(fill);
  });

  it("moves the figure with the thumb and reports only the value let go", async () => {
    await show(4);
    slide("7", "input");
    expect(figure()).toBe("7 GB");
    expect(released).toEqual([]);
    slide("9", "change");
    expect(figure()).toBe("9 GB");
    expect(released).toEqual([9]);
  });

  it("can be held still", async () => {
    await show(4, true);
    expect(range().disabled).toBe(true);
  });
});
