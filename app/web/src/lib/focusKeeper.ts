// Where the focus goes when what held it goes away: a button swapped for a
// text while it works, disabled while busy, a row removed, a dialog closed
// whose opener has gone, a view left. A browser drops the focus to the page's
// body then, where a keyboard starts again from the top and a screen reader
// says nothing. The keeper puts it, in this order, on the control that
// followed the lost one, else the one before it, else the current view's
// heading; inside an open modal dialog, only on what is inside it. A focus
// that moved somewhere of its own (an opener given back, a field a view
// focuses) is left alone, and so is a click on the page's background: what
// held the focus then is still there to be used.
const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

function topModal(): HTMLDialogElement | null {
  return [...document.querySelectorAll<HTMLDialogElement>("dialog[open]")].filter((d) => d.matches(":modal")).at(-1) ?? null;
}

function usable(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if ((el as HTMLButtonElement).disabled || el.closest("[inert], [aria-hidden='true']")) return false;
  if (el.getClientRects().length === 0) return false;
  const modal = topModal();
  return !modal || modal.contains(el);
}

const fell = () => !document.activeElement || document.activeElement === document.body;

// The view's heading, made a focus target of its own (not a Tab stop).
export function viewHeading(): HTMLElement | null {
  const h = document.querySelector<HTMLElement>("main h1");
  if (!h) return null;
  if (!h.hasAttribute("tabindex")) h.setAttribute("tabindex", "-1");
  return h;
}

function focusOn(el: HTMLElement | null): boolean {
  if (!el) return false;
  el.focus();
  return document.activeElement === el;
}

let viewPending = false;

// Moves the focus to the new view's heading once it shows (a view's code
// may still be loading), if the focus is lost: the control that moved there
// was in the old view, or the move came from a key on the page itself.
export function viewChanged(): void {
  const at = document.activeElement;
  const main = document.querySelector("main");
  if (!(fell() || (at && main?.contains(at)))) return;
  viewPending = true;
  const started = performance.now();
  const look = () => {
    const now = document.activeElement;
    const lost = fell() || (!!now && !!main?.contains(now) && now === at);
    if (!lost) {
      viewPending = false;
      return;
    }
    const h = viewHeading();
    if (h && h !== at) {
      viewPending = false;
      focusOn(h);
    } else if (performance.now() - started < 5000) requestAnimationFrame(look);
    else viewPending = false;
  };
  requestAnimationFrame(look);
}

function rescue(lost: HTMLElement, after: HTMLElement[], before: HTMLElement[], inDialog: HTMLDialogElement | null) {
  if (viewPending || !fell() || usable(lost)) return;
  // A dialog that has closed with its opener gone leaves the view to start from.
  if (inDialog && !inDialog.open) {
    focusOn(viewHeading());
    return;
  }
  for (const el of [...after, ...before]) if (usable(el) && focusOn(el)) return;
  focusOn(viewHeading());
}

function onFocusOut(e: FocusEvent) {
  // Focus going to another element is not lost; to another window, the
  // element is still there and the rescue below leaves it.
  if (e.relatedTarget) return;
  const lost = e.target;
  if (!(lost instanceof HTMLElement)) return;
  // Taken now, while the lost element is still in place (a browser sends the
  // event before it removes the element).
  const all = [...document.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const at = all.indexOf(lost);
  const after = at < 0 ? [] : all.slice(at + 1);
  const before = at < 0 ? [] : all.slice(0, at).reverse();
  const inDialog = lost.closest("dialog");
  // A task later: whatever owns the change (a dialog giving the focus back,
  // a view focusing its field) has had its turn by then.
  setTimeout(() => rescue(lost, after, before, inDialog), 0);
}

export function keepFocus(): () => void {
  document.addEventListener("focusout", onFocusOut, true);
  return () => document.removeEventListener("focusout", onFocusOut, true);
}
