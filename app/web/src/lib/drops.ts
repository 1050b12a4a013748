// The page's one way to receive files dropped on the window. Each view or
// dialog that accepts drops subscribes while it is shown; only the newest
// subscription sees hover and drops while it lives.
import { claimDrops } from "./dropOwner";
import { onFileDrop } from "./host/client";

export function watchFileDrops(onDrop: (paths: string[]) => void, onHover: (over: boolean) => void): () => void {
  let stop: (() => void) | null = null;
  let released = false;
  const claim = claimDrops();
  void onFileDrop((event) => {
    if (released || !claim.mine()) return;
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
    claim.release();
    stop?.();
    stop = null;
  };
}
