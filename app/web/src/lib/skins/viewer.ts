// The 3-D skin viewer is by far the largest part of the page, so it is fetched
// only when a view first shows the 3-D preview.
export type SkinViewerModule = typeof import("skinview3d");

let pending: Promise<SkinViewerModule> | undefined;

export function loadSkinViewer(): Promise<SkinViewerModule> {
  pending ??= import("skinview3d").catch((e) => {
    pending = undefined;
    throw e;
  });
  return pending;
}
