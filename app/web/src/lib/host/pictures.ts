// Small made-up pictures for the preview: a 16 by 16 PNG from a seed text and
// a gradient cover in SVG. Both are pure so that every load looks the same.

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function adler32(bytes: Uint8Array): number {
  let a = 1;
  let b = 0;
  for (const x of bytes) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

function u32(n: number): number[] {
  return [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
}

function chunk(type: string, data: Uint8Array): number[] {
  const body = new Uint8Array(4 + data.length);
  for (let i = 0; i < 4; i++) body[i] = type.charCodeAt(i);
  body.set(data, 4);
  return [...u32(data.length), ...body, ...u32(crc32(body))];
}

function toBase64(bytes: ArrayLike<number>): string {
  let s = "";
  for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
  return btoa(s);
}

// RGB rows without compression: one stored deflate block is enough for 16 by 16.
export function encodePng(width: number, height: number, rgb: Uint8Array): string {
  const raw = new Uint8Array(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    raw[y * (1 + width * 3)] = 0;
    raw.set(rgb.subarray(y * width * 3, (y + 1) * width * 3), y * (1 + width * 3) + 1);
  }
  const len = raw.length;
  const z = new Uint8Array(2 + 5 + len + 4);
  z.set([0x78, 0x01, 0x01, len & 255, len >>> 8, ~len & 255, (~len >>> 8) & 255]);
  z.set(raw, 7);
  z.set(u32(adler32(raw)), 7 + len);
  const header = new Uint8Array([...u32(width), ...u32(height), 8, 2, 0, 0, 0]);
  const png = [
    137, 80, 78, 71, 13, 10, 26, 10,
    ...chunk("IHDR", header),
    ...chunk("IDAT", z),
    ...chunk("IEND", new Uint8Array()),
  ];
  return `data:image/png;base64,${toBase64(png)}`;
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function parseHex(colour: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function seedOf(text: string): number {
  let s = 0;
  for (const ch of text) s = (Math.imul(31, s) + ch.codePointAt(0)!) >>> 0;
  return s;
}

export function generatedPicture(seedText: string, tint?: string | null): string {
  const s = seedOf(seedText);
  const tintRgb = tint ? parseHex(tint) : null;
  const rgb = new Uint8Array(16 * 16 * 3);
  for (let e = 0; e < 256; e++) {
    const v = 30 + (((s | 0) >> (e % 13)) & 31) + 4 * (e % 7);
    const px = tintRgb
      ? (tintRgb.map((c) => Math.round((c * Math.min(100, v + 10)) / 100)) as [number, number, number])
      : hslToRgb(s % 360, 0.3, v / 100);
    rgb.set(px, e * 3);
  }
  return encodePng(16, 16, rgb);
}

export function generatedCover(path: string): string | null {
  // A path can hold more digits than a double keeps exactly.
  const digits = path.replace(/\D/g, "");
  const n = digits ? BigInt(digits) : 0n;
  if (n % 3n === 2n) return null;
  const h = Number((47n * n) % 360n);
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="hsl(${h},70%,55%)"/><stop offset="1" stop-color="hsl(${(h + 60) % 360},60%,25%)"/>` +
    `</linearGradient></defs><rect width="64" height="64" fill="url(#g)"/>` +
    `<circle cx="32" cy="32" r="12" fill="#000" fill-opacity="0.35"/></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}
