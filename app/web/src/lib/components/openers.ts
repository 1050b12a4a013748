// The page's open modal dialogs, latest last, each with what it was opened
// from, nearest first. A dialog opened from inside another carries that one's
// openers on, so that when the other has gone by the time it closes (New
// instance handing over to the import), the focus goes back to what opened
// the first rather than to the page's body.
const openers = new Map<HTMLDialogElement, HTMLElement[]>();

// Called as `dialog` opens: what the focus should go back to, nearest first.
// A focus that fell to the body (its button disabled while the dialog
// behind works) counts as inside the latest open dialog.
export function opening(dialog: HTMLDialogElement): HTMLElement[] {
  const at = document.activeElement;
  const own = at instanceof HTMLElement && at !== document.body ? at : null;
  const inside = own ? own.closest("dialog") : [...openers.keys()].at(-1);
  const chain = [...(own ? [own] : []), ...((inside && openers.get(inside)) || [])];
  openers.delete(dialog);
  openers.set(dialog, chain);
  return chain;
}

// Called as `dialog` closes or goes away: the opener to focus, if any is left.
export function closing(dialog: HTMLDialogElement): HTMLElement | undefined {
  const chain = openers.get(dialog) ?? [];
  openers.delete(dialog);
  return chain.find((el) => el.isConnected);
}
