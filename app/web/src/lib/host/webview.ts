// The web view's drag-and-drop events. It belongs to the window, hence the
// import, which also lets the build preload the two modules together.
import type { Events } from "./api";
import { requireHost } from "./host";
import { unsupported } from "./window";

// As the launcher's event table declares it: entering and dropping carry
// the paths, moving over and leaving none.
export type DragDrop = Events["drag-drop"];

// A host without a window (the browser transport) has no drops to report.
export async function onDragDrop(handler: (event: DragDrop) => void): Promise<() => void> {
  const listen = requireHost().onDragDrop;
  if (!listen) throw unsupported("report dropped files");
  return listen(handler);
}
