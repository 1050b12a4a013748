// The web view's drag-and-drop events. It belongs to the window, hence the
// import, which also lets the build preload the two modules together.
import { unsupported } from "./window";

export type DragDrop =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

export async function onDragDrop(_handler: (event: DragDrop) => void): Promise<() => void> {
  throw unsupported("report dropped files");
}
