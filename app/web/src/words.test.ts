// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The launcher runs on Linux: the page's texts name the places of its desktop.
const sources = (dir: string): string[] =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(svelte|ts)$/.test(e.name) && !/\.test\.ts$/.test(e.name) ? [path] : [];
  });

describe("words of the platform", () => {
  it.each([
    ["Recycle Bin", "Trash"],
    ["Explorer", "the file manager"],
    ["Windows", "system"],
  ])("no page text says %s (the page says %s)", (word) => {
    const found = sources(__dirname).filter((file) => readFileSync(file, "utf8").includes(word));
    expect(found).toEqual([]);
  });
});
