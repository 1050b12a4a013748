// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Texts from outside (pack, mod, world, server, friend, crash and error texts)
// must never be parsed as markup, so no component renders raw HTML at all.
function components(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? components(join(dir, e.name)) : e.name.endsWith(".svelte") ? [join(dir, e.name)] : [],
  );
}

describe("page components", () => {
  const files = components(resolve(__dirname, ".."));

  it("exist", () => expect(files.length).toBeGreaterThan(0));

  it.each(files)("%s renders no raw HTML", (file) => {
    expect(readFileSync(file, "utf8")).not.toMatch(/\{@html\b|innerHTML|outerHTML|insertAdjacentHTML/);
  });
});
