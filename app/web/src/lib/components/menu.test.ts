import { describe, expect, it } from "vitest";
import { clampInto, submenuAt } from "./menu";

describe("menu placement", () => {
  it.each([
    [[100, 100, 214, 300, 1200, 800], { left: 100, top: 100 }],
    [[1100, 700, 214, 300, 1200, 800], { left: 978, top: 492 }],
    [[2, -5, 214, 300, 1200, 800], { left: 8, top: 8 }],
    // Bigger than the window: the top-left edge wins.
    [[50, 50, 500, 900, 400, 600], { left: 8, top: 8 }],
  ])("a menu at %j lands at %j", (args, at) => {
    const [x, y, w, h, ww, wh] = args;
    expect(clampInto(x, y, w, h, ww, wh)).toEqual(at);
  });

  it("opens a submenu to the right of its item when it fits", () => {
    expect(submenuAt({ left: 100, right: 314, top: 200 }, 176, 80, 1200, 800)).toEqual({ left: 318, top: 195 });
  });

  it("opens a submenu to the left near the right edge of a narrow window", () => {
    expect(submenuAt({ left: 300, right: 514, top: 200 }, 176, 80, 600, 800)).toEqual({ left: 120, top: 195 });
  });

  it("keeps a submenu inside the window at the bottom", () => {
    expect(submenuAt({ left: 100, right: 314, top: 780 }, 176, 80, 1200, 800)).toEqual({ left: 318, top: 712 });
  });
});
