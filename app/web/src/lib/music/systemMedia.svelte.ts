// The page's one reader of what other applications play through the system's
// media session: read when something on the page starts showing it and again
// whenever the launcher says the session changed (it hears the players' own
// signals), with the position carried forward between readings (only while
// the item plays) so its time moves smoothly. Nothing asks on a timer: each
// reading wakes the launcher and the bus.
import { api } from "../host/api";
import { listenEvent } from "../host/client";
import type { MediaNow } from "../host/records";

export const CHANGED_EVENT = "media-changed";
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
  tickTimer: ReturnType<typeof setInterval> | undefined;
  private listening = false;

  // Registers a user; the returned function releases it (once).
  use(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.listen();
      void this.poll();
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.users -= 1;
      if (this.users === 0) this.setNow(null);
    };
  }

  // Once for the page's life; a change nobody shows is not read.
  private listen(): void {
    if (this.listening) return;
    this.listening = true;
    void listenEvent(CHANGED_EVENT, () => {
      if (this.users > 0) void this.poll();
    });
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
    // The player's own signal reads it too; this one covers a player that
    // is slow to send it.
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
