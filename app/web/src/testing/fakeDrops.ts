// Stands in for the web view's file drops, which the test then drives: mock
// the drops module with fakeDropsModule and call drops.onDrop / drops.onHover.
export const drops = {
  onDrop: null as null | ((paths: string[]) => void),
  onHover: null as null | ((over: boolean) => void),
};

export function fakeDropsModule(): typeof import("../lib/drops") {
  return {
    watchFileDrops(onDrop: (paths: string[]) => void, onHover: (over: boolean) => void) {
      drops.onDrop = onDrop;
      drops.onHover = onHover;
      return () => {
        drops.onDrop = null;
        drops.onHover = null;
      };
    },
  };
}
