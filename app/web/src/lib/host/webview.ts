// The web view's drag-and-drop events. It belongs to the window, hence the
// import, which also lets the build preload the two modules together.
import { requireHost } from "./host";
import { unsupported } from "./window";

export type DragDrop =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

// A host without a window (the browser transport) has no drops to report.
export async function onDragDrop(handler: (event: DragDrop) => void): Promise<() => void> {
  const listen = requireHost().onDragDrop;
  if (!listen) throw unsupported("report dropped files");
  return listen((payload) => handler(payload as DragDrop));
}
