import { describe, expect, it } from "vitest";
import { joinLog } from "./logJoin";

const ticks = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `tick ${from + i}`);

describe("joining a stored log and the live lines after it", () => {
  it.each<[string, string[], string[], number, string[]]>([
    ["live lines all after the stored copy", ticks(1, 10), ticks(11, 15), 0, ticks(1, 15)],
    ["live lines the stored copy already holds in part", ticks(1, 10), ticks(8, 15), 3, ticks(1, 15)],
    ["live lines the stored copy holds whole", ticks(1, 10), ticks(8, 10), 3, ticks(1, 10)],
    ["more allowed than overlaps", ticks(1, 10), ticks(9, 20), 50, ticks(1, 20)],
    ["nothing live yet", ticks(1, 10), [], 0, ticks(1, 10)],
    ["nothing stored", [], ticks(1, 4), 4, ticks(1, 4)],
    ["no overlap though allowed", ticks(1, 10), ticks(11, 12), 2, ticks(1, 12)],
  ])("%s", (_, stored, live, most, expected) => {
    expect(joinLog(stored, live, most)).toEqual(expected);
  });

  it("takes repeated lines for old ones only as far as the bound allows", () => {
    const stored = ["start", "same", "same", "same"];
    // Two of the live lines are the stored copy's; the next ones are new.
    expect(joinLog(stored, ["same", "same", "same", "same", "end"], 2)).toEqual(["start", "same", "same", "same", "same", "same", "end"]);
    expect(joinLog(stored, ["same", "same"], 0)).toEqual(["start", "same", "same", "same", "same", "same"]);
  });

  it("finds the overlap also at the end of a stored copy cut at its front", () => {
    expect(joinLog(ticks(4996, 5000), ticks(4999, 5003), 5)).toEqual(ticks(4996, 5003));
  });
});
