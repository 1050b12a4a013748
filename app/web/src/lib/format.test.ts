import { describe, expect, it } from "vitest";
import {
  countOf,
  crystalStage,
  formatClock,
  formatCount,
  formatPlayTime,
  formatSeconds,
  formatSize,
  lastPathPart,
  lastPlayed,
  launchStage,
  launchStageText,
  plural,
  relativeTime,
} from "./format";

const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = 1_800_000_000_000;

describe("formats", () => {
  it.each([
    [null, "–"],
    [undefined, "–"],
    [0, "0.0 s"],
    [12010, "12.0 s"],
    [11550, "11.6 s"],
  ])("seconds of %s is %s", (ms, text) => expect(formatSeconds(ms)).toBe(text));

  it.each([
    [0, "1 KB"],
    [400, "1 KB"],
    [1500, "2 KB"],
    [999_499, "999 KB"],
    [1_000_000, "1.0 MB"],
    [9_940_000, "9.9 MB"],
    [12_400_000, "12 MB"],
    [2_500_000_000, "2500 MB"],
  ])("size of %d bytes is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [4127, "4.1k"],
    [10_000, "10k"],
    [920_000, "920k"],
    [1_000_000, "1.0M"],
    [84_000_000, "84M"],
  ])("count %d is %s", (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    [-5 * MIN, "just now"],
    [59 * SEC, "just now"],
    [60 * SEC, "1m ago"],
    [59 * MIN + 40 * SEC, "60m ago"],
    [59 * MIN, "59m ago"],
    [HOUR, "1h ago"],
    [23 * HOUR, "23h ago"],
    [DAY, "yesterday"],
    [36 * HOUR, "2 days ago"],
    [13 * DAY, "13 days ago"],
    [14 * DAY, "2 weeks ago"],
    [20 * DAY, "3 weeks ago"],
    [59 * DAY, "8 weeks ago"],
    [60 * DAY, "2 months ago"],
    [700 * DAY, "23 months ago"],
    [720 * DAY, "2 years ago"],
  ])("%d ms ago reads %s", (ago, text) => expect(relativeTime(NOW - ago, NOW)).toBe(text));

  it.each([
    [null, "Never played"],
    [0, "Never played"],
    [NOW - 2 * HOUR, "Last played 2h ago"],
  ])("last played %s reads %s", (at, text) => expect(lastPlayed(at, NOW)).toBe(text));

  it.each([
    [null, ""],
    [59_999, ""],
    [60_000, "1 minute"],
    [89_999, "1 minute"],
    [90_000, "2 minutes"],
    [59 * MIN, "59 minutes"],
    [59.5 * MIN, "1 hour"],
    [90 * MIN, "1 hour"],
    [150 * MIN, "2 hours"],
    [51_900_000, "14 hours"],
  ])("play time %s is %s", (ms, text) => expect(formatPlayTime(ms)).toBe(text));

  it.each([
    [1, "mod", undefined, "1 mod"],
    [7, "mod", undefined, "7 mods"],
    [0, "mod", undefined, "0 mods"],
    [2, "copy", "copies", "2 copies"],
    [1, "copy", "copies", "1 copy"],
  ])("plural %d %s", (n, word, pl, text) => expect(plural(n, word, pl)).toBe(text));

  it.each([
    [1, "result", "1 result"],
    [2, "result", "2 results"],
    [0, "download", "0 downloads"],
    [4127, "download", "4.1k downloads"],
  ])("count of %d %s", (n, word, text) => expect(countOf(n, word)).toBe(text));

  it.each([
    [187, "3:07"],
    [5, "0:05"],
    [4442, "74:02"],
    [59.9, "0:59"],
    [-3, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
  ])("clock of %s s is %s", (s, text) => expect(formatClock(s)).toBe(text));

  it.each([
    ["C:\\Users\\a\\pack.zip", "pack.zip"],
    ["/home/a/worlds/", "worlds"],
    ["mixed/dir\\file.mrpack", "file.mrpack"],
    ["plain", "plain"],
    ["///", "///"],
    ["", ""],
  ])("last part of %s is %s", (path, part) => expect(lastPathPart(path)).toBe(part));
});

describe("launch stages", () => {
  const upTo = (...names: string[]) => Object.fromEntries(names.map((n, i) => [n, i * 100]));

  it.each([
    [{}, 0, "Checking files", "Checking files"],
    [upTo("checked"), 0, "Checking files", "Checking files"],
    [upTo("spawned"), 1, "Loading Fabric and mods", "Running"],
    [upTo("spawned", "prelaunch"), 2, "Starting Minecraft", "Running"],
    [upTo("spawned", "prelaunch", "client_init"), 3, "Loading resources", "Running"],
    [upTo("spawned", "prelaunch", "client_init", "load_done"), 3, "Opening the title screen", "Running"],
    [upTo("load_done"), 0, "Opening the title screen", "Opening the title screen"],
    [upTo("spawned", "title_first_render"), 4, "On the title screen", "On the title screen"],
  ])("marks %j: stage %d, %s with the client's marks, %s without", (marks, stage, withClient, without) => {
    expect(launchStage(marks)).toBe(stage);
    expect(launchStageText(marks, true)).toBe(withClient);
    expect(launchStageText(marks, false)).toBe(without);
  });

  it("says a game runs whose marks the page never saw", () => {
    expect(launchStageText({}, true, true)).toBe("Running");
    expect(launchStageText({}, false, true)).toBe("Running");
    expect(launchStageText(upTo("spawned", "title_first_render"), true, true)).toBe("On the title screen");
  });

  it.each([
    [[0.5, 0.2, 0.1], 2],
    [[1.0], 4],
    [[1.3, 0], 4],
    [[0, 0], 0],
    [[-1], 0],
    [[], 0],
    [[0.01], 1],
    [[0.44], 1],
    [[0.45], 2],
    [[0.7], 3],
    [[0.99], 3],
  ])("crystal scales %j give stage %d", (scales, stage) => expect(crystalStage(scales)).toBe(stage));
});
