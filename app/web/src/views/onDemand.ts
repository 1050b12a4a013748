// The views that are not on the first screen load the first time one
// shows: the first screen's script then holds only the frame and the
// library, and the browser parses half as much before it can start.
import { lazy } from "../lib/lazy";

export const onDemand = {
  instance: lazy(() => import("./instance/InstancePage.svelte")),
  music: lazy(() => import("./music/MusicView.svelte")),
  browse: lazy(() => import("./browse/BrowseView.svelte")),
  skins: lazy(() => import("./skins/SkinsView.svelte")),
  screenshots: lazy(() => import("./screenshots/ScreenshotsView.svelte")),
  friends: lazy(() => import("./friends/FriendsView.svelte")),
  studio: lazy(() => import("./studio/StudioView.svelte")),
  settings: lazy(() => import("./settings/SettingsView.svelte")),
};
