// The studio's words and rules that need no screen: how a source reads, the
// pseudo-slot of a texture found by name, the groups shown and the own looks.
import type * as Records from "../../lib/host/records";

export interface Slot {
  id: string;
  label: string;
  group: string;
  looks: string[];
}

export type Source =
  | { kind: "own"; look: string; colour: string | null }
  | { kind: "pack"; project: string; title: string; file: string };

export interface StudioImport {
  source: Extract<Source, { kind: "pack" }>;
  slots: string[];
}

// The launcher answers an import with the pack it read; its record allows
// any source.
export function packImport(answer: Records.StudioImport): StudioImport {
  if (answer.source.kind !== "pack") throw new Error("That is not a resource pack.");
  return { source: answer.source, slots: answer.slots };
}

export const PLAIN: Source = { kind: "own", look: "plain", colour: null };

export const SWATCHES = ["#9a5cf0", "#ff6fae", "#ff4d4d", "#ff9a3c", "#ffd34d", "#8bff5a", "#3ee0c8", "#4dc3ff", "#4d6bff", "#ffffff", "#3a3a44"];

const LOOK_NAMES: Record<string, string> = { clear: "Clear glass", low: "Lower", small: "Smaller" };

export const lookName = (look: string) => LOOK_NAMES[look] ?? look;

export const TEXTURE_GROUP = "Your picks";

export function textureLabel(id: string, known: Record<string, string>): string {
  if (known[id]) return known[id];
  const base = id.replace(/^tex:/, "").replace(/^(block|item)\//, "").replace(/\.png$/, "").replace(/_/g, " ");
  return base.charAt(0).toUpperCase() + base.slice(1);
}

export function textureSlot(id: string, known: Record<string, string>): Slot {
  return { id, label: textureLabel(id, known), group: TEXTURE_GROUP, looks: ["colour"] };
}

// The looks of an own source, by name; "plain" has none.
export function ownLooks(source: Source | null | undefined): string[] {
  if (!source || source.kind !== "own" || source.look === "plain") return [];
  return source.look.split(" ").filter(Boolean);
}

export function describeSource(source: Source | null | undefined): string {
  if (!source) return "Minecraft's own";
  if (source.kind === "pack") return source.title;
  const parts = ownLooks(source).map(lookName);
  if (source.colour) parts.push("colour");
  return parts.length ? parts.join(", ") : "Minecraft's own";
}

export function withLook(source: Source, look: string): Source {
  const own = source.kind === "own" ? source : PLAIN;
  const looks = new Set(ownLooks(own));
  if (looks.has(look)) looks.delete(look);
  else looks.add(look);
  const sorted = [...looks].sort();
  return { kind: "own", look: sorted.length ? sorted.join(" ") : "plain", colour: own.kind === "own" ? own.colour : null };
}

export function withColour(source: Source, colour: string | null): Source {
  const own = source.kind === "own" ? source : PLAIN;
  return { kind: "own", look: own.kind === "own" ? own.look : "plain", colour };
}

// The plain look without a colour is no choice at all.
export function sentSource(source: Source | null): Source | null {
  if (source && source.kind === "own" && source.look === "plain" && !source.colour) return null;
  return source;
}

export function groupsShown(slots: Slot[], choices: Record<string, Source>, known: Record<string, string>, query: string): { group: string; slots: Slot[] }[] {
  const picks = Object.keys(choices)
    .filter((id) => id.startsWith("tex:"))
    .map((id) => textureSlot(id, known));
  const needle = query.toLowerCase();
  const all = [...picks, ...slots].filter((s) => !needle || s.label.toLowerCase().includes(needle) || s.group.toLowerCase().includes(needle));
  const out: { group: string; slots: Slot[] }[] = [];
  for (const slot of all) {
    let g = out.find((x) => x.group === slot.group);
    if (!g) out.push((g = { group: slot.group, slots: [] }));
    g.slots.push(slot);
  }
  return out;
}

export const previewKey = (slot: string, source: Source) => `${slot}|${JSON.stringify(source)}`;

export function missingNote(title: string, label: string | undefined, labels: string[]): string {
  return `${title} has nothing for ${label ?? "this"}${labels.length ? `; it has ${labels.join(", ")}` : ""}.`;
}
