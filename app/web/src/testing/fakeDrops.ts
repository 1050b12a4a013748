// Stands in for the web view's file drops, which the test then drives: mock
// the drops module with fakeDropsModule and call drops.onDrop / drops.onHover.
// Who takes a drop is decided as on the real page: the newest subscriber.
import { claimDrops, type DropClaim } from "../lib/dropOwner";

interface Watcher {
  claim: DropClaim;
  onDrop: (paths: string[]) => void;
  onHover: (over: boolean) => void;
}
const watchers: Watcher[] = [];

export const drops = {
  onDrop: null as null | ((paths: string[]) => void),
  onHover: null as null | ((over: boolean) => void),
};

function update(): void {
  const any = watchers.length > 0;
  drops.onDrop = any ? (paths) => watchers.filter((w) => w.claim.mine()).forEach((w) => w.onDrop(paths)) : null;
  drops.onHover = any ? (over) => watchers.filter((w) => w.claim.mine()).forEach((w) => w.onHover(over)) : null;
}

export function fakeDropsModule(): typeof import("../lib/drops") {
  return {
    watchFileDrops(onDrop: (paths: string[]) => void, onHover: (over: boolean) => void) {
      const w = { claim: claimDrops(), onDrop, onHover };
      watchers.push(w);
      update();
      return () => {
        w.claim.release();
        watchers.splice(watchers.indexOf(w), 1);
        update();
      };
    },
  };
}
