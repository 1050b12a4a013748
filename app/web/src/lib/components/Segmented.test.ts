import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let svelte: typeof import("svelte");
let shown: Record<string, any> | null = null;
let picked: string[];

beforeEach(async () => {
  vi.resetModules();
  svelte = await import("svelte");
  picked = [];
});

afterEach(() => {
  if (shown) svelte.unmount(shown);
  shown = null;
  document.body.innerHTML = "";
});

const OPTIONS = [
  { id: "a", label: "Alpha" },
  { id: "b", label: "Beta", count: 0 },
  { id: "c", label: "Gamma", disabled: true },
];

async function show(props: Record<string, unknown>) {
  const Segmented = (await import("./Segmented.svelte")).default;
  shown = svelte.mount(Segmented, {
    target: document.body,
    props: { options: OPTIONS, value: "a", onpick: (id: string) => picked.push(id), ...props },
  });
  svelte.flushSync();
}

const group = () => document.querySelector<HTMLElement>(".seg")!;
const buttons = () => [...group().querySelectorAll("button")];
const attrs = (name: string) => buttons().map((b) => b.getAttribute(name));

describe("segmented choice", () => {
  it.each([
    { tabs: false, group: "radiogroup", item: "radio", state: "aria-checked", other: "aria-selected" },
    { tabs: true, group: "tablist", item: "tab", state: "aria-selected", other: "aria-checked" },
  ])("as $group: each option a $item marked by $state alone", async (c) => {
    await show({ tabs: c.tabs, value: "b", label: "Letters" });
    expect(group().getAttribute("role")).toBe(c.group);
    expect(group().getAttribute("aria-label")).toBe("Letters");
    expect(attrs("role")).toEqual([c.item, c.item, c.item]);
    expect(attrs(c.state)).toEqual(["false", "true", "false"]);
    expect(attrs(c.other)).toEqual([null, null, null]);
  });

  it("as tabs of a panel: each tab controls it and has the id the panel is labelled by", async () => {
    const { tabId } = await import("./tabs");
    await show({ tabs: true, panel: "docs" });
    expect(attrs("aria-controls")).toEqual(["docs", "docs", "docs"]);
    expect(attrs("id")).toEqual(["a", "b", "c"].map((id) => tabId("docs", id)));
    svelte.unmount(shown!);
    await show({ panel: "docs" });
    expect(attrs("aria-controls")).toEqual([null, null, null]);
  });

  it("names each option by its label, a count after it when it has one", async () => {
    await show({});
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(["Alpha", "Beta 0", "Gamma"]);
    expect(buttons()[1].querySelector(".count")!.textContent).toBe("0");
    expect(buttons()[0].querySelector(".count")).toBeNull();
  });

  it("has no name of its own unless given one", async () => {
    await show({ tabs: true });
    expect(group().hasAttribute("aria-label")).toBe(false);
  });

  it("reports the option chosen, the current one too, and never a disabled one", async () => {
    await show({});
    for (const b of buttons()) b.click();
    expect(picked).toEqual(["a", "b"]);
    expect(buttons().map((b) => b.disabled)).toEqual([false, false, true]);
  });

  // Disabled buttons would drop a focus on the row while its owner works
  // (an arrow press that uploads a skin): the row says it and ignores presses.
  it("disables every option at once and keeps the focus on the row", async () => {
    await show({ disabled: true });
    expect(buttons().map((b) => b.getAttribute("aria-disabled"))).toEqual(["true", "true", "true"]);
    expect(buttons().map((b) => b.disabled)).toEqual([false, false, true]);
    buttons()[0].focus();
    for (const b of buttons()) b.click();
    buttons()[0].dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
    expect(picked).toEqual([]);
    expect(document.activeElement).toBe(buttons()[0]);
  });

  it.each([[false], [true]])("as tabs %s: Tab stops at the chosen option, the arrows move and choose, skipping a disabled one", async (tabs) => {
    await show({ tabs });
    expect(buttons().map((b) => b.tabIndex)).toEqual([0, -1, -1]);
    const key = (k: string) => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    buttons()[0].focus();
    key("ArrowRight");
    expect(picked).toEqual(["b"]);
    expect(document.activeElement).toBe(buttons()[1]);
    svelte.unmount(shown!);
    await show({ tabs, value: "b" });
    buttons()[1].focus();
    key("ArrowRight");
    expect(picked.at(-1)).toBe("a");
    key("End");
    expect(picked.at(-1)).toBe("b");
  });
});
