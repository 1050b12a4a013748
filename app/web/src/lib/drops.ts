// The page's one way to receive files dropped on the window. Each view or
// dialog that accepts drops subscribes while it is shown.
import { onFileDrop } from "./host/client";

export function watchFileDrops(onDrop: (paths: string[]) => void, onHover: (over: boolean) => void): () => void {
  let stop: (() => void) | null = null;
  let released = false;
  void onFileDrop((event) => {
    if (event.type === "enter" || event.type === "over") onHover(true);
    else if (event.type === "leave") onHover(false);
    else if (event.type === "drop") {
      onHover(false);
      if (event.paths.length) onDrop(event.paths);
    }
  }).then((unlisten) => {
    // The owner may have gone before the subscription arrived.
    if (released) unlisten();
    else stop = unlisten;
  });
  return () => {
    released = true;
    stop?.();
    stop = null;
  };
}
