// The FPS results side by side: every instance's results as choices, the
// change of the average, and the rows of the comparison table.
import type { FpsResult } from "../../lib/host/records";

export interface OtherResult {
  key: string;
  name: string;
  result: FpsResult;
}

export function otherResults(all: readonly { name: string; results: readonly FpsResult[] }[]): OtherResult[] {
  return all.flatMap(({ name, results }) => results.map((result) => ({ key: `${name}|${result.at_ms}`, name, result })));
}

// "+25.0 %" for 100 against 80; nothing against an average of 0 or none.
export function averageChange(own: number, other: number | null | undefined): string {
  if (!other) return "";
  const p = ((own - other) / other) * 100;
  return `${p >= 0 ? "+" : ""}${p.toFixed(1)} %`;
}

export interface ComparisonRow {
  label: string;
  ours: string;
  theirs: string;
  // Setting rows are tinted when their values differ.
  setting: boolean;
}

const NONE = "–";

// The rows under "Average FPS": the fixed figures, then every setting label of
// either result, the own result's labels first in its order.
export function comparisonRows(ours: FpsResult, theirs: FpsResult): ComparisonRow[] {
  const rows: ComparisonRow[] = [
    { label: "5 % low", ours: String(ours.low5), theirs: String(theirs.low5), setting: false },
    { label: "Mods", ours: String(ours.mods), theirs: String(theirs.mods), setting: false },
    {
      label: "Minecraft / Java",
      ours: `${ours.minecraft} / ${ours.java}`,
      theirs: `${theirs.minecraft} / ${theirs.java}`,
      setting: false,
    },
    { label: "Window", ours: ours.window, theirs: theirs.window, setting: false },
  ];
  const own = ours.settings ?? {};
  const other = theirs.settings ?? {};
  const labels = [...Object.keys(own), ...Object.keys(other).filter((l) => !Object.hasOwn(own, l))];
  for (const label of labels)
    rows.push({ label, ours: own[label] ?? NONE, theirs: other[label] ?? NONE, setting: true });
  return rows;
}
