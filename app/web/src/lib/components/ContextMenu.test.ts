import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MenuItem } from "./menu";

let svelte: typeof import("svelte");
let shown: Record<string, any> | null = null;
let onclose: ReturnType<typeof vi.fn<() => void>>;
let ran: string[];

beforeEach(async () => {
  vi.resetModules();
  svelte = await import("svelte");
  ran = [];
  onclose = vi.fn<() => void>();
});

afterEach(() => {
  if (shown) svelte.unmount(shown);
  shown = null;
  document.body.innerHTML = "";
});

const act = (name: string) => () => void ran.push(name);

async function show(items: MenuItem[]) {
  const ContextMenu = (await import("./ContextMenu.svelte")).default;
  shown = svelte.mount(ContextMenu, { target: document.body, props: { x: 10, y: 10, items, onclose } });
  svelte.flushSync();
}

const focused = () => (document.activeElement as HTMLElement).textContent!.trim();
function press(key: string) {
  document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  svelte.flushSync();
}
const settle = async () => {
  await Promise.resolve();
  await Promise.resolve();
  svelte.flushSync();
  await new Promise((r) => setTimeout(r, 0));
  svelte.flushSync();
};

const ITEMS: MenuItem[] = [
  { label: "Locked", disabled: true, action: act("locked") },
  { label: "First", action: act("first") },
  { separator: true },
  {
    label: "More",
    children: [
      { label: "Off", disabled: true, action: act("off") },
      { label: "Deep", action: act("deep") },
    ],
  },
  { label: "Last", danger: true, action: act("last") },
];

describe("context menu", () => {
  it("gives the focus back to what opened it when it goes, but not away from a dialog an item opened", async () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    await show([{ label: "One", action: act("one") }]);
    await settle();
    expect(focused()).toBe("One");
    svelte.unmount(shown!);
    shown = null;
    expect(document.activeElement).toBe(opener);

    opener.focus();
    await show([{ label: "One", action: act("one") }]);
    await settle();
    const elsewhere = document.createElement("input");
    document.body.appendChild(elsewhere);
    elsewhere.focus();
    svelte.unmount(shown!);
    shown = null;
    expect(document.activeElement).toBe(elsewhere);
  });

  it("focuses the first enabled item and moves over enabled items only, wrapping", async () => {
    await show(ITEMS);
    expect(focused()).toBe("First");
    press("ArrowDown");
    expect(focused()).toBe("More");
    press("ArrowDown");
    expect(focused()).toBe("Last");
    press("ArrowDown");
    expect(focused()).toBe("First");
    press("ArrowUp");
    expect(focused()).toBe("Last");
  });

  it("goes to the last and the first enabled item with End and Home", async () => {
    await show(ITEMS);
    press("End");
    expect(focused()).toBe("Last");
    press("Home");
    expect(focused()).toBe("First");
  });

  it("closes first and then runs an item on Enter, and ignores a disabled one", async () => {
    await show(ITEMS);
    const order: string[] = [];
    onclose.mockImplementation(() => order.push("close"));
    ITEMS[1].action = () => order.push("first");
    press("Enter");
    expect(order).toEqual(["close", "first"]);
    ITEMS[1].action = act("first");

    document.querySelector<HTMLElement>('[aria-disabled="true"]')!.click();
    expect(ran).toEqual([]);
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it("opens a submenu with Arrow Right, and Escape or Arrow Left returns to its item", async () => {
    await show(ITEMS);
    press("ArrowDown");
    const more = document.activeElement as HTMLElement;
    expect(more.getAttribute("aria-haspopup")).toBe("menu");
    expect(more.getAttribute("aria-expanded")).toBe("false");
    press("ArrowRight");
    await settle();
    expect(more.getAttribute("aria-expanded")).toBe("true");
    expect(focused()).toBe("Deep");
    press("Escape");
    await settle();
    expect(focused()).toBe("More");
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(1);
    expect(onclose).not.toHaveBeenCalled();

    press("Enter");
    await settle();
    press("ArrowLeft");
    await settle();
    expect(focused()).toBe("More");
    press("Escape");
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it("runs a submenu item", async () => {
    await show(ITEMS);
    press("ArrowDown");
    press("Enter");
    await settle();
    press("Enter");
    expect(ran).toEqual(["deep"]);
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it("opens a submenu on hover without taking the focus, and closes it over a plain item", async () => {
    await show(ITEMS);
    const [, , more, last] = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')];
    more.dispatchEvent(new PointerEvent("pointerenter"));
    await settle();
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(2);
    expect(focused()).toBe("First");
    last.dispatchEvent(new PointerEvent("pointerenter"));
    await settle();
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(1);
  });

  it.each([
    ["a press outside", () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))],
    ["a resize", () => window.dispatchEvent(new Event("resize"))],
    ["losing the window's focus", () => window.dispatchEvent(new Event("blur"))],
    ["a wheel turn", () => document.body.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))],
    ["Tab", () => press("Tab")],
  ])("closes on %s", async (_what, happen) => {
    await show(ITEMS);
    happen();
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it("stays open on a press inside and swallows right clicks on itself", async () => {
    await show(ITEMS);
    const menu = document.querySelector<HTMLElement>('[role="menu"]')!;
    menu.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    const right = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    menu.dispatchEvent(right);
    expect(right.defaultPrevented).toBe(true);
    expect(onclose).not.toHaveBeenCalled();
  });
});
