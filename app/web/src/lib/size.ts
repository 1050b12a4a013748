// Heights as the browser finds them while it lays the page out. Reading
// offsetHeight or clientHeight after a change makes the browser lay the page
// out there and then, on top of the layout it does anyway; a ResizeObserver
// hears the size from that one layout, and again only when the size changes.

type Listener = (px: number) => void;

const listeners = new Map<Element, Listener>();
let observer: ResizeObserver | undefined;

function heightOf(entry: ResizeObserverEntry): number {
  const box = entry.borderBoxSize?.[0];
  return Math.round(box ? box.blockSize : entry.contentRect.height);
}

// Calls `onHeight` with the element's border-box height after its next
// layout and after each change of it; the result stops the watch.
export function watchHeight(node: Element, onHeight: Listener): () => void {
  observer ??= new ResizeObserver((entries) => {
    for (const entry of entries) listeners.get(entry.target)?.(heightOf(entry));
  });
  listeners.set(node, onHeight);
  observer.observe(node);
  return () => {
    listeners.delete(node);
    observer?.unobserve(node);
  };
}

// The same as an action: `use:height={(px) => ...}`.
export function height(node: Element, onHeight: Listener) {
  let current = onHeight;
  const stop = watchHeight(node, (px) => current(px));
  return {
    update: (next: Listener) => (current = next),
    destroy: stop,
  };
}
