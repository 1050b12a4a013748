// What the library shows of the instance list: which cards pass the search,
// in which order, and what a card's state line says.
import type { InstanceSummary } from "../../lib/store.svelte";

export type SortChoice = "played" | "name" | "created";

// How long a card's note stays.
export const NOTE_MS = 2600;

export function visibleCards(list: InstanceSummary[], query: string, sort: SortChoice): InstanceSummary[] {
  const needle = query.trim().toLowerCase();
  const passed = needle
    ? list.filter((i) => String(i.name ?? "").toLowerCase().includes(needle) || String(i.minecraft ?? "").includes(needle))
    : [...list];
  if (sort === "name") passed.sort((a, b) => String(a.name ?? "").localeCompare(String(b.name ?? "")));
  else if (sort === "created") passed.sort((a, b) => Number(b.created_ms ?? 0) - Number(a.created_ms ?? 0));
  // Array sort is stable, so each group keeps the order chosen above.
  return passed.sort((a, b) => Number(b.favorite === true) - Number(a.favorite === true));
}

// An unbuilt card's place in the grid: a box of a card's height that opens
// the instance by name and builds its card when reached.
export function slotElement(card: InstanceSummary): HTMLElement {
  const slot = document.createElement("div");
  slot.className = "slot";
  slot.dataset.slot = card.id;
  slot.setAttribute("role", "link");
  slot.tabIndex = 0;
  slot.setAttribute("aria-label", `Open ${card.name ?? ""}`);
  return slot;
}

// A user's own stop is no crash; a missing exit code counts as a clean exit.
export function crashedLastTime(card: InstanceSummary): boolean {
  if (card.last_crash) return true;
  const launch = card.last_launch as { stopped?: boolean; exit_code?: number | null } | null | undefined;
  if (!launch) return false;
  return launch.stopped !== true && (launch.exit_code ?? 0) !== 0;
}
