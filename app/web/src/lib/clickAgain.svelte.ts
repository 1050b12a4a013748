// A destructive action asks for a second press on the same item within a
// time-out; views show their "click again" caption while `armed` is the item.
export class ClickAgain {
  armed = $state<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly ms: number = 3000) {}

  again(key: string): boolean {
    if (this.armed === key) {
      this.armed = null;
      clearTimeout(this.timer);
      return true;
    }
    this.armed = key;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (this.armed === key) this.armed = null;
    }, this.ms);
    return false;
  }
}
