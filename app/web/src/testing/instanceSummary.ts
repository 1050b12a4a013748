// One row of the launcher's instance list as the tests start from: a Fabric
// instance never played, nothing changed; `fields` replace or add.
import type { InstanceSummary } from "../lib/host/records";

export function instanceSummary(fields: Partial<InstanceSummary> & Pick<InstanceSummary, "id" | "name">): InstanceSummary {
  return {
    minecraft: "1.21.11",
    fabric_loader: "0.19.5",
    preset: "blank",
    created_ms: 0,
    last_played_ms: null,
    last_launch: null,
    best_to_title_ms: null,
    memory_mb: 4096,
    app_cds: false,
    java_override: null,
    tarnwick_client: true,
    client_available: true,
    mod_count: 0,
    icons: [],
    running: false,
    run_marks: null,
    playtime_ms: 0,
    icon_path: null,
    window_mode: "windowed",
    gc: "auto",
    synced: [],
    last_crash: null,
    favorite: false,
    fps_boost: false,
    path: "",
    ...fields,
  };
}
