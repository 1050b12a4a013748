// The Jump in list: the servers and worlds of every instance merged into the
// newest few, with the game's formatting codes taken out of their names.
import type { JumpInList, ServerPing } from "../../lib/host/records";

export const JUMP_IN_SHOWN = 6;

export interface JumpInEntry {
  kind: "server" | "world";
  key: string;
  instance_id: string;
  instance_name: string;
  name: string;
  // The server's address, or the world's folder under `saves`.
  ip: string | null;
  folder: string | null;
  // An image the back end passed: a server's saved icon, a world's icon path.
  icon: string | null;
  icon_path: string | null;
  last: number | null;
}

export type PingState = "pinging" | ServerPing;

export const OFFLINE: ServerPing = {
  online: false,
  players: null,
  max_players: null,
  motd: "",
  version: "",
  latency_ms: null,
  favicon: null,
};

// Only an inline PNG is shown as a picture; anything else could reach out.
export function pngData(src: string | null | undefined): string | null {
  return typeof src === "string" && src.startsWith("data:image/png;base64,") ? src : null;
}

// "§" and the character after it are the game's colour and style codes.
export function plainName(name: string): string {
  return name.replace(/§[\s\S]?/gu, "");
}

export function mergeJumpIn(reply: JumpInList): JumpInEntry[] {
  const entries: JumpInEntry[] = [
    ...reply.servers.map((s) => ({
      kind: "server" as const,
      key: `s:${s.instance_id}${s.ip}`,
      instance_id: s.instance_id,
      instance_name: s.instance_name,
      name: s.name,
      ip: s.ip,
      folder: null,
      icon: pngData(s.icon),
      icon_path: null,
      last: s.last_ms ?? null,
    })),
    ...reply.worlds.map((w) => ({
      kind: "world" as const,
      key: `w:${w.instance_id}${w.folder}`,
      instance_id: w.instance_id,
      instance_name: w.instance_name,
      name: w.name,
      ip: null,
      folder: w.folder,
      icon: null,
      icon_path: w.icon_path ?? null,
      last: w.last_ms ?? null,
    })),
  ];
  // A stable sort: ties keep servers before worlds, each in the reply's order.
  return entries.sort((a, b) => (b.last ?? 0) - (a.last ?? 0)).slice(0, JUMP_IN_SHOWN);
}
