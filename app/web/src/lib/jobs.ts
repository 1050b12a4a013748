// What a running job's card says on the right of its stage line.
import { formatSize } from "./format";

export function jobPercent(done: number, total: number): number | null {
  if (!total) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

// The files of a job that failed for good: said as they happen, not only
// when the job ends.
export function jobFailures(failed: number): string | null {
  if (!failed) return null;
  return failed === 1 ? "1 file failed" : `${failed} files failed`;
}

export function jobProgressText(done: number, total: number, bytes: number): string {
  const percent = jobPercent(done, total);
  const parts = percent === null ? "" : `${percent}%`;
  return bytes ? `${parts} · ${formatSize(bytes)}` : parts;
}
