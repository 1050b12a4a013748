import { describe, expect, it } from "vitest";
import { capeNameFromFile, coverRect, darken, frameTime, hasCapeLayout, isOldLayout, meanEdge, speedFactor, stackCount, textureInfo, textureWidth } from "./cape";

describe("cape layouts", () => {
  it.each([
    [64, 32, "a.png", true, false, 1],
    [22, 17, "a.png", true, true, 1],
    [44, 34, "a.png", true, true, 1],
    [64, 320, "a.png", true, false, 10],
    [64, 64, "a.png", true, false, 2],
    [1200, 800, "photo.jpg", false, false, 1],
    [300, 200, "party.GIF", true, false, 1],
    [1, 1, "dot.png", false, false, 1],
  ])("%i by %i (%s): cape layout %s, old %s, %i frames", (w, h, name, cape, old, frames) => {
    expect(hasCapeLayout(w, h, name)).toBe(cape);
    expect(isOldLayout(w, h)).toBe(old);
    expect(stackCount(w, h)).toBe(frames);
  });

  it.each([
    [64, 1, false, 64],
    [22, 1, true, 64],
    [4096, 1, false, 2048],
    [1024, 64, false, 362],
    [32, 1, false, 64],
    [129, 1, false, 128],
  ])("a first frame %i wide in %i frames (old %s) gives a texture %i wide", (w, frames, old, width) => {
    expect(textureWidth(w, frames, old)).toBe(width);
  });

  it("describes the texture as the editor shows it", () => {
    expect(textureInfo(64, 32, false, true)).toBe("64 by 32 · padded from the 22 by 17 layout");
    expect(textureInfo(64, 32, true, false)).toBe("64 by 32 · animated");
  });
});

describe("frame times", () => {
  it.each([
    [40, 0, 40],
    [40, 1, 20],
    [40, 2, 20],
    [100, -2, 400],
    [900, -2, 1000],
  ])("%i ms at speed %s gives %i ms", (base, speed, ms) => {
    expect(frameTime(base, speed)).toBe(ms);
  });

  it.each([
    [-1, "0.50×"],
    [0, "1.0×"],
    [2, "4.0×"],
  ])("speed %s reads %s", (speed, text) => {
    expect(speedFactor(speed)).toBe(text);
  });
});

describe("names and colours", () => {
  it.each([
    ["Banner.PNG", "Banner"],
    ["my.cape.gif", "my.cape"],
    [".png", "My cape"],
    ["", "My cape"],
    [`${"é".repeat(45)}.png`, "é".repeat(40)],
  ])("%j is named %j", (file, name) => {
    expect(capeNameFromFile(file)).toBe(name);
  });

  it("takes the mean colour darkened to 70 % and darkens by a factor", () => {
    const pixels = new Uint8ClampedArray(16 * 16 * 4);
    for (let i = 0; i < pixels.length; i += 4) pixels.set(i % 8 === 0 ? [200, 100, 0, 255] : [100, 0, 50, 255], i);
    expect(meanEdge(pixels)).toBe("#692312");
    expect(darken("#3b2a5c", 0.8)).toBe("#2f224a");
  });

  it("covers a box, centred, cutting the overflow", () => {
    expect(coverRect(200, 100, 8, 8, 80, 128)).toEqual({ x: -80, y: 8, w: 256, h: 128 });
  });
});
