// The page's one reader of what other applications play through the system's
// media session: read when something on the page starts showing it and again
// whenever the launcher says the session changed (it hears the players' own
// signals), with the position carried forward between readings (only while
// the item plays) so its time moves smoothly. Nothing asks on a timer while
// the launcher watches and the readings work: each reading wakes the launcher
// and the bus. After a failed reading, or when the launcher has no watch, it
// reads again after a back-off that starts short and grows while nothing
// changes, so the bar comes back without a change to hear.
import { api } from "../host/api";
import { listenEvent } from "../host/client";
import type { MediaNow } from "../host/records";

export const CHANGED_EVENT = "media-changed";
export const TICK_MS = 250;
// A control's effect shows after this long instead of at the next poll.
export const AFTER_CONTROL_MS = 300;
export const RETRY_FIRST_MS = 1500;
export const RETRY_MAX_MS = 30_000;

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
  retryTimer: ReturnType<typeof setTimeout> | undefined;
  retryMs = RETRY_FIRST_MS;
  // Whether the launcher hears the session's changes; asked once per page.
  watched: boolean | undefined;
  private lastOutcome: string | undefined;
  private listening = false;

  // Registers a user; the returned function releases it (once).
  use(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.listen();
      void this.start();
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.users -= 1;
      if (this.users === 0) {
        this.setNow(null);
        this.stopRetry();
      }
    };
  }

  private async start(): Promise<void> {
    if (this.watched === undefined) {
      try {
        this.watched = (await api.mediaWatching()) !== false;
      } catch {
        this.watched = false;
      }
    }
    await this.poll();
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
      answer = (await api.mediaNow()) ?? null;
    } catch {
      this.setNow(null);
      this.retry("failed");
      return;
    }
    // A reply that lands after the last user went is not shown.
    if (this.users === 0) return;
    this.setNow(answer);
    if (this.watched === false) this.retry(`${itemKey(answer)}|${answer?.playing ?? ""}`);
    else this.stopRetry();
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

  // One re-reading waits at a time; the wait doubles while the outcome stays
  // the same and starts short again when it changes.
  private retry(outcome: string): void {
    if (this.users === 0) return;
    this.retryMs = outcome === this.lastOutcome ? Math.min(this.retryMs * 2, RETRY_MAX_MS) : RETRY_FIRST_MS;
    this.lastOutcome = outcome;
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined;
      void this.poll();
    }, this.retryMs);
  }

  private stopRetry(): void {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.lastOutcome = undefined;
    this.retryMs = RETRY_FIRST_MS;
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
