// An audio element for tests: jsdom plays nothing, so this one answers play
// and pause with the element's own events and lets the test end a track, fail
// it or report its metadata.
export class FakeAudio extends EventTarget {
  src = "";
  loop = false;
  volume = 1;
  preload = "";
  duration = NaN;
  paused = true;
  // What play() answers: a refusal stands for a web view that will not start audio.
  refuse = false;
  // Whether a source starts playing when asked; an unplayable one only fails.
  playable = true;
  private position = 0;
  seeks: number[] = [];

  get currentTime(): number {
    return this.position;
  }

  set currentTime(value: number) {
    this.position = value;
    this.seeks.push(value);
  }

  play(): Promise<void> {
    if (this.refuse) return Promise.reject(new DOMException("not allowed", "NotAllowedError"));
    this.paused = false;
    this.fire("play");
    if (this.playable) this.started();
    return Promise.resolve();
  }

  pause(): void {
    if (this.paused) return;
    this.paused = true;
    this.fire("pause");
  }

  removeAttribute(name: string): void {
    if (name === "src") this.src = "";
  }

  load(): void {}

  // The source's metadata arrived with this length.
  metadata(seconds: number): void {
    this.duration = seconds;
    this.fire("durationchange");
    this.fire("loadedmetadata");
  }

  // Playback really started.
  started(): void {
    this.fire("playing");
  }

  playTo(seconds: number): void {
    this.position = seconds;
    this.fire("timeupdate");
  }

  end(): void {
    this.paused = true;
    this.fire("pause");
    this.fire("ended");
  }

  fail(): void {
    this.paused = true;
    this.fire("error");
  }

  private fire(type: string): void {
    this.dispatchEvent(new Event(type));
  }
}
