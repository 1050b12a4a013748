import { announce } from "./announce.svelte";

// A destructive action asks for a second press on the same item within a
// time-out; views show their "click again" caption while `armed` is the item.
// The armed control stays the same element, so the focus stays on it, and is
// named by what the second press does; `question`, said as it arms, tells a
// screen reader, which does not read a focused control's new name.
export class ClickAgain {
  armed = $state<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly ms: number = 3000) {}

  again(key: string, question?: string): boolean {
    if (this.armed === key) {
      this.armed = null;
      clearTimeout(this.timer);
      return true;
    }
    this.armed = key;
    if (question) announce(question);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (this.armed === key) this.armed = null;
    }, this.ms);
    return false;
  }
}
