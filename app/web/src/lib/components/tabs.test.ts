import { afterEach, describe, expect, it } from "vitest";
import { tabPanel } from "./tabs";

afterEach(() => {
  document.body.innerHTML = "";
});

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("tab panel", () => {
  it("is a Tab stop of its own only while nothing in it takes the focus", async () => {
    const panel = document.createElement("div");
    panel.innerHTML = "<p>Nothing here yet.</p>";
    document.body.append(panel);
    const action = tabPanel(panel);
    expect(panel.getAttribute("tabindex")).toBe("0");

    panel.innerHTML = "<p>A list</p><button>Copy</button>";
    await tick();
    expect(panel.hasAttribute("tabindex")).toBe(false);

    panel.querySelector("button")!.disabled = true;
    await tick();
    expect(panel.getAttribute("tabindex")).toBe("0");

    panel.innerHTML = '<a href="#x">Open</a>';
    await tick();
    expect(panel.hasAttribute("tabindex")).toBe(false);
    action.destroy();
  });
});
