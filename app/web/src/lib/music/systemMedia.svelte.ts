// The page's one reader of what other applications play through the system's
// media session: polled while anything on the page can show it, with the
// position carried forward between polls (only while the item plays) so its
// time moves smoothly. Each poll wakes the launcher, so none runs for nothing.
import { api } from "../host/api";
import type { MediaNow } from "../host/records";

export const POLL_MS = 1500;
export const TICK_MS = 250;
// A control's effect shows after this long instead of at the next poll.
export const AFTER_CONTROL_MS = 300;

const monotonic = () => performance.now();

function itemKey(now: MediaNow | null): string {
  return now ? [now.app, now.title, now.artist, now.album].join("|") : "";
}

export class SystemMedia {
  now = $state<MediaNow | null>(null);
  cover = $state<string | null>(null);
  ms = $state(0);
  polledAt = 0;
  coverKey = "";
  users = 0;
  pollTimer: ReturnType<typeof setInterval> | undefined;
  tickTimer: ReturnType<typeof setInterval> | undefined;

  // Registers a user; the returned function releases it (once).
  use(): () => void {
    this.users += 1;
    if (this.users === 1) {
      void this.poll();
      this.pollTimer = setInterval(() => void this.poll(), POLL_MS);
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.users -= 1;
      if (this.users === 0) {
        clearInterval(this.pollTimer);
        this.pollTimer = undefined;
        this.setNow(null);
      }
    };
  }

  async poll(): Promise<void> {
    let answer: MediaNow | null;
    try {
      answer = ((await api.mediaNow()) as MediaNow | null) ?? null;
    } catch {
      this.setNow(null);
      return;
    }
    // A reply that lands after the last user went is not shown.
    if (this.users === 0) return;
    this.setNow(answer);
    this.polledAt = monotonic();
    this.ms = answer?.position_ms ?? 0;
    const key = itemKey(answer);
    if (key === this.coverKey && !(answer && !this.cover)) return;
    this.coverKey = key;
    if (!answer) {
      this.cover = null;
      return;
    }
    try {
      const cover = await api.mediaCover();
      this.cover = typeof cover === "string" ? cover : null;
    } catch {
      this.cover = null;
    }
  }

  async control(action: string, positionMs: number | null = null): Promise<void> {
    try {
      await api.mediaControl(action, positionMs);
    } catch {
      return;
    }
    if (action === "seek" && positionMs !== null) this.ms = positionMs;
    setTimeout(() => void this.poll(), AFTER_CONTROL_MS);
  }

  // The tick runs only while something plays and someone uses the poller.
  private setNow(now: MediaNow | null): void {
    this.now = now;
    const ticking = !!now?.playing && this.users > 0;
    if (ticking && this.tickTimer === undefined) this.tickTimer = setInterval(() => this.tick(), TICK_MS);
    else if (!ticking && this.tickTimer !== undefined) {
      clearInterval(this.tickTimer);
      this.tickTimer = undefined;
    }
  }

  private tick(): void {
    const now = this.now;
    if (!now?.playing) return;
    let ms = now.position_ms + (monotonic() - this.polledAt);
    if (now.duration_ms > 0) ms = Math.min(ms, now.duration_ms);
    this.ms = ms;
  }
}

export const systemMedia = new SystemMedia();
