import { describe, expect, it } from "vitest";
import { crashedLastTime, visibleCards, type SortChoice } from "./library";
import type { InstanceSummary } from "../../lib/store.svelte";
import { instanceSummary } from "../../testing/instanceSummary";

// In the order the instance list comes back: most recently played first.
const LIST: InstanceSummary[] = [
  instanceSummary({ id: "c", name: "charlie", minecraft: "1.21.4", created_ms: 30, favorite: false }),
  instanceSummary({ id: "b", name: "Bravo Builds", minecraft: "26.3", created_ms: 50, favorite: true }),
  instanceSummary({ id: "e", name: "echo", minecraft: "1.21.11", created_ms: 10, favorite: false }),
  instanceSummary({ id: "a", name: "Alpha", minecraft: "1.20.1", created_ms: 20, favorite: true }),
  instanceSummary({ id: "d", name: "Delta", minecraft: "1.21.11", created_ms: 40, favorite: false }),
];

const ids = (list: InstanceSummary[]) => list.map((i) => i.id).join("");

describe("library cards", () => {
  it.each<[string, SortChoice, string]>([
    ["", "played", "baced"],
    ["", "name", "abcde"],
    ["", "created", "badce"],
    ["1.21", "name", "cde"],
    ["  BUILDS ", "played", "b"],
    ["1.21.11", "created", "de"],
    ["nothing", "played", ""],
  ])("search %j sorted by %s gives %s", (query, sort, expected) => {
    expect(ids(visibleCards(LIST, query, sort))).toBe(expected);
  });

  it("leaves the store's list as it was", () => {
    visibleCards(LIST, "", "name");
    expect(ids(LIST)).toBe("cbead");
  });

  it.each([
    ["a crash diagnosis", { last_crash: { headline: "x" } }, true],
    ["exit code 1, not stopped", { last_launch: { exit_code: 1, stopped: false } }, true],
    ["exit code 1, stopped by the user", { last_launch: { exit_code: 1, stopped: true } }, false],
    ["exit code 0", { last_launch: { exit_code: 0, stopped: false } }, false],
    ["no exit code", { last_launch: { stopped: false } }, false],
    ["never launched", { last_launch: null }, false],
  ])("%s reads crashed: %s", (_what, fields, crashed) => {
    expect(crashedLastTime({ id: "x", name: "x", ...fields } as InstanceSummary)).toBe(crashed);
  });
});
