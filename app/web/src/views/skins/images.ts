// Decoding images in the page: whole pictures through an image element, the
// frames of an animated GIF through the engine's image decoder where it has
// one, and files read as data URLs.

export const UNREADABLE_FILE = "That file could not be read.";
export const UNDECODABLE_IMAGE = "That image could not be opened. Use a PNG, GIF, JPG or WebP file.";

export function decodeImage(src: string, crossOrigin = false): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    if (crossOrigin) img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(UNDECODABLE_IMAGE));
    img.src = src;
  });
}

export interface Frame {
  image: CanvasImageSource;
  width: number;
  height: number;
}

// Frames of a GIF, each drawn onto a canvas of its display size, with the
// first frame's duration in ms (null when it has none). Null when the engine
// has no image decoder: the caller then takes the first frame as an image.
export async function gifFrames(dataUrl: string, limit: number): Promise<{ frames: Frame[]; firstMs: number | null } | null> {
  const Decoder = (globalThis as any).ImageDecoder;
  if (typeof Decoder !== "function") return null;
  const bytes = await (await fetch(dataUrl)).arrayBuffer();
  const decoder = new Decoder({ data: bytes, type: "image/gif" });
  try {
    await decoder.tracks.ready;
    // The frame count is known for certain only once the whole file is read.
    await decoder.completed;
    const count = Math.min(limit, Math.max(1, decoder.tracks.selectedTrack?.frameCount ?? 1));
    const frames: Frame[] = [];
    let firstMs: number | null = null;
    for (let i = 0; i < count; i++) {
      const { image } = await decoder.decode({ frameIndex: i });
      const width = image.displayWidth;
      const height = image.displayHeight;
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      canvas.getContext("2d")!.drawImage(image, 0, 0, width, height);
      if (i === 0 && typeof image.duration === "number" && image.duration > 0) firstMs = image.duration / 1000;
      image.close();
      frames.push({ image: canvas, width, height });
    }
    return { frames, firstMs };
  } finally {
    decoder.close();
  }
}

export function readFileAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error(UNREADABLE_FILE)));
    reader.onerror = () => reject(new Error(UNREADABLE_FILE));
    reader.readAsDataURL(file);
  });
}

export function canvas2d(width: number, height: number, smooth: boolean): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(UNDECODABLE_IMAGE);
  ctx.imageSmoothingEnabled = smooth;
  if (smooth) ctx.imageSmoothingQuality = "high";
  return { canvas, ctx };
}
