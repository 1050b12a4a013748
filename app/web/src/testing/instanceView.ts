// The launcher's view of one instance as the sheet's tests start from: a
// Fabric instance on Java 21 with nothing changed; `fields` replace or add.
import type { InstanceView } from "../views/instance/sheet";

export function instanceView(fields: Partial<InstanceView> = {}): InstanceView {
  return {
    id: "a",
    name: "Alpha",
    minecraft: "1.21.11",
    fabric_loader: "0.19.5",
    tarnwick_client: true,
    client_available: true,
    java_version: "21",
    java_path: "/java",
    memory_mb: 4096,
    fast_java: false,
    app_cds: false,
    window_mode: "windowed",
    synced: [],
    ...fields,
  };
}
