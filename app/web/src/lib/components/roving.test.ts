// A radio row of buttons by keyboard: one Tab stop, on the checked option,
// and the arrows that move (and choose, unless the row's press does work).
import { afterEach, describe, expect, it } from "vitest";
import { radioKeys } from "./roving";

let row: HTMLDivElement;

function build(checked: number, disabled: number | null = null) {
  row = document.createElement("div");
  row.setAttribute("role", "radiogroup");
  const picked: number[] = [];
  for (let i = 0; i < 3; i++) {
    const b = document.createElement("button");
    b.setAttribute("role", "radio");
    b.setAttribute("aria-checked", i === checked ? "true" : "false");
    if (i === disabled) b.disabled = true;
    b.onclick = () => {
      picked.push(i);
      for (const [j, other] of radios().entries()) other.setAttribute("aria-checked", j === i ? "true" : "false");
    };
    row.append(b);
  }
  document.body.append(row);
  return picked;
}
const radios = () => [...row.querySelectorAll<HTMLButtonElement>('[role="radio"]')];
const press = (key: string) => (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => row?.remove());

describe("radio keys", () => {
  it("stops Tab at the checked option and chooses as the arrows move, past a disabled one", async () => {
    const picked = build(0, 1);
    radioKeys(row);
    expect(radios().map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    radios()[0].focus();
    press("ArrowRight");
    await tick();
    expect(document.activeElement).toBe(radios()[2]);
    expect(picked).toEqual([2]);
    expect(radios().map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    press("Home");
    expect(document.activeElement).toBe(radios()[0]);
  });

  it("only moves where a press does work, and leaves the choice to Enter", () => {
    const picked = build(1);
    radioKeys(row, false);
    radios()[1].focus();
    press("ArrowLeft");
    expect(document.activeElement).toBe(radios()[0]);
    press("End");
    expect(document.activeElement).toBe(radios()[2]);
    expect(picked).toEqual([]);
  });
});
