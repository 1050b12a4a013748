// One polite live region for the whole page, always in the document: a
// sentence put here is read even when the control it is about has gone or
// changed in place (a screen reader does not read a focused button's new
// name by itself).
export const spoken = $state({ text: "" });

let timer: ReturnType<typeof setTimeout> | undefined;

// The region is emptied first and filled a moment later, so the same
// sentence twice in a row is read twice.
export function announce(text: string): void {
  spoken.text = "";
  clearTimeout(timer);
  timer = setTimeout(() => (spoken.text = text), 50);
}
