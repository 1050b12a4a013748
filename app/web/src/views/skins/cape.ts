// The arithmetic of cape textures: which images already have the cape
// layout, how large the finished texture is, frame times and names. Kept
// apart from the canvases so that it can be checked on its own.

export const OLD_LAYOUT_NOTE = " · padded from the 22 by 17 layout";
export const DEFAULT_CAPE_NAME = "My cape";
export const NAME_LIMIT = 40;
export const MAX_FRAMES = 128;
// At most this many texture pixels over all frames.
const PIXEL_BUDGET = 8_388_608;

// The file name less its last extension, cut to 40 code points.
export function capeNameFromFile(file: string | undefined | null): string {
  const base = (file ?? "").replace(/\.[A-Za-z0-9]+$/, "");
  const cut = Array.from(base).slice(0, NAME_LIMIT).join("");
  return cut || DEFAULT_CAPE_NAME;
}

// The pre-HD cape file: 22 by 17 pixels of art, or a multiple of it.
export function isOldLayout(w: number, h: number): boolean {
  return Math.abs(17 * w - 22 * h) <= Math.max(w, h) / 8;
}

// Frames stacked top to bottom, each twice as wide as tall.
export function stackCount(w: number, h: number): number {
  return w >= 2 && (2 * h) % w === 0 ? (2 * h) / w : 1;
}

// Whether a dropped image goes to the cape editor as a cape file rather than
// as a picture to fit onto a cape.
export function hasCapeLayout(w: number, h: number, name: string): boolean {
  return w === 2 * h || (w >= 2 && (2 * h) % w === 0) || isOldLayout(w, h) || /\.gif$/i.test(name);
}

// The texture's width for frames whose first is `w` wide; always even, so
// that the height is exactly half of it.
export function textureWidth(w: number, frames: number, old: boolean): number {
  let width = old ? Math.round((w * 64) / 22) : w;
  width = Math.max(64, Math.min(width, 2048, Math.floor(Math.sqrt(PIXEL_BUDGET / Math.max(1, frames)))));
  return width % 2 === 1 ? width - 1 : width;
}

export function frameTime(baseMs: number, speed: number): number {
  return Math.min(1000, Math.max(20, Math.round(baseMs / 2 ** speed)));
}

export function speedFactor(speed: number): string {
  const f = 2 ** speed;
  return `${f < 1 ? f.toFixed(2) : f.toFixed(1)}×`;
}

const hex2 = (n: number) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, "0");

// The mean colour of RGBA pixels, darkened to 70 %.
export function meanEdge(pixels: ArrayLike<number>): string {
  let r = 0;
  let g = 0;
  let b = 0;
  const count = Math.max(1, Math.floor(pixels.length / 4));
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    r += pixels[i];
    g += pixels[i + 1];
    b += pixels[i + 2];
  }
  return `#${hex2((r / count) * 0.7)}${hex2((g / count) * 0.7)}${hex2((b / count) * 0.7)}`;
}

export function darken(colour: string, factor: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!m) return colour;
  const n = parseInt(m[1], 16);
  return `#${hex2(((n >> 16) & 255) * factor)}${hex2(((n >> 8) & 255) * factor)}${hex2((n & 255) * factor)}`;
}

// Where a picture goes so that it covers a target box, centred, the overflow
// outside the box.
export function coverRect(pw: number, ph: number, x: number, y: number, w: number, h: number) {
  const scale = Math.max(w / pw, h / ph);
  const dw = pw * scale;
  const dh = ph * scale;
  return { x: x + (w - dw) / 2, y: y + (h - dh) / 2, w: dw, h: dh };
}

export function layoutRefusal(w: number, h: number): string {
  return `This image is ${w} by ${h}, not a cape layout (twice as wide as tall, or 22 by 17). Use it as a picture instead?`;
}

export function textureInfo(width: number, height: number, animated: boolean, old: boolean): string {
  return `${width} by ${height}${animated ? " · animated" : ""}${old ? OLD_LAYOUT_NOTE : ""}`;
}
