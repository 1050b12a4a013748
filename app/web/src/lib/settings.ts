import type * as Records from "./host/records";

// The settings the page holds before the first load (the defaults) may lack
// the keys past the ones named.
export type Settings = Pick<
  Records.Settings,
  | "offline_name"
  | "default_memory_mb"
  | "theme"
  | "check_updates"
  | "update_repo"
  | "update_channel"
  | "minimize_on_play"
  | "accepted_terms"
  | "discord_status"
  | "discord_show_server"
  | "instant_play"
> &
  Partial<Records.Settings>;

// What the page shows until the launcher's settings arrive; the preview
// back end answers with them too, so both start from one set.
export const DEFAULT_SETTINGS: Settings = {
  offline_name: "Player",
  default_memory_mb: 4096,
  theme: "system",
  check_updates: true,
  update_repo: "",
  update_channel: "stable",
  minimize_on_play: true,
  accepted_terms: "",
  discord_status: true,
  discord_show_server: true,
  instant_play: false,
};
