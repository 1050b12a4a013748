import { afterEach, describe, expect, it, vi } from "vitest";

let shown: Record<string, any> | null = null;
let svelte: typeof import("svelte");

afterEach(() => {
  if (shown) svelte.unmount(shown);
  shown = null;
  document.body.innerHTML = "";
});

describe("where a context menu is mounted", () => {
  it("sits in the page's main landmark, outside the view that opened it", async () => {
    vi.resetModules();
    svelte = await import("svelte");
    document.body.innerHTML = `<nav aria-label="Main"></nav><main><section class="view"><div class="card"></div></section></main>`;
    const ContextMenu = (await import("./ContextMenu.svelte")).default;
    const card = document.querySelector<HTMLElement>(".card")!;
    shown = svelte.mount(ContextMenu, { target: card, props: { x: 10, y: 10, items: [{ label: "Open" }], onclose: () => {} } });
    svelte.flushSync();
    const menu = document.querySelector('[role="menu"]')!;
    expect(menu.closest("main")).toBe(document.querySelector("main"));
    expect(card.contains(menu)).toBe(false);
    expect(menu.closest(".view")).toBeNull();
    svelte.unmount(shown);
    shown = null;
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });
});
