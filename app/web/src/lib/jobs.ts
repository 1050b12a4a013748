// What a running job's card says on the right of its stage line.
import { formatSize } from "./format";

export function jobPercent(done: number, total: number): number | null {
  if (!total) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

export function jobProgressText(done: number, total: number, bytes: number): string {
  const percent = jobPercent(done, total);
  const parts = percent === null ? "" : `${percent}%`;
  return bytes ? `${parts} · ${formatSize(bytes)}` : parts;
}
