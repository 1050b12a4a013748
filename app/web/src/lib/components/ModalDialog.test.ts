import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closeStage, mountOnStage, openStage, withModalDialogs } from "../../testing/stage";

let target: HTMLElement;
let svelte: typeof import("svelte");
let closed: number;

beforeEach(async () => {
  withModalDialogs();
  ({ svelte, target } = await openStage());
  closed = 0;
});

afterEach(closeStage);

async function show(props: Record<string, unknown> = {}) {
  const Dialog = (await import("./ModalDialog.svelte")).default;
  const children = svelte.createRawSnippet(() => ({ render: () => '<label>Name <input type="text" /></label>' }));
  mountOnStage(Dialog, { open: true, title: "Rename", onclose: () => closed++, children, ...props });
  svelte.flushSync();
  return { dialog: target.querySelector("dialog")!, field: target.querySelector("input")! };
}

describe("modal dialog", () => {
  it("is named by its title line, or by what its owner names it with", async () => {
    const { dialog } = await show();
    const by = dialog.getAttribute("aria-labelledby");
    expect(by).toBeTruthy();
    expect(document.getElementById(by!)?.textContent).toBe("Rename");
    closeStage();
    ({ svelte, target } = await openStage());
    const own = await show({ label: "Own name" });
    expect(own.dialog.getAttribute("aria-label")).toBe("Own name");
    expect(own.dialog.hasAttribute("aria-labelledby")).toBe(false);
  });

  it("gives the focus back to what opened it when it goes away", async () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const { field } = await show();
    field.focus();
    closeStage();
    expect(document.activeElement).toBe(opener);
    opener.remove();
    ({ svelte, target } = await openStage());
  });

  it("closes on a backdrop click only when the press began on the backdrop too", async () => {
    const { dialog, field } = await show();
    // A selection started in the field and let go outside: the click lands on the dialog.
    field.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    dialog.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    dialog.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(closed).toBe(0);

    dialog.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    dialog.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    dialog.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(closed).toBe(1);

    // A click inside never closes.
    field.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    field.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    field.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(closed).toBe(1);
  });

  it("as a gate offers no way out: no Close button, no backdrop, Escape refused, reopened when closed anyway", async () => {
    const { dialog } = await show({ dismissable: false });
    expect(dialog.className).toMatch(/\bgate\b/);
    expect(dialog.classList.contains("modal")).toBe(false);
    expect(dialog.querySelector('button[aria-label="Close"]')).toBeNull();

    dialog.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    dialog.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    dialog.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    const cancel = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);

    dialog.close();
    dialog.dispatchEvent(new Event("close"));
    expect(dialog.open).toBe(true);
    expect(closed).toBe(0);
  });

  it.each([
    { dismissable: false, refused: true },
    { dismissable: true, refused: false },
  ])("refuses Escape at its key press only as a gate (dismissable $dismissable)", async ({ dismissable, refused }) => {
    const { field } = await show({ dismissable });
    // Wherever the focus is: on the field, or nowhere once a click fell on the inert page.
    for (const target of [field, document.body]) {
      const key = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      target.dispatchEvent(key);
      expect(key.defaultPrevented).toBe(refused);
    }
    const other = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    field.dispatchEvent(other);
    expect(other.defaultPrevented).toBe(false);
  });
});
