import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settle } from "../testing/fakeHost";
import { closeStage, mountOnStage, openStage, unmountStage } from "../testing/stage";

// jsdom lays nothing out: this observer reports what a test tells it, as the
// browser does after a layout. Element sizes read outside it stay 0 there.
type Report = { target: Element; borderBoxSize?: { blockSize: number; inlineSize: number }[]; contentRect: { height: number } };
const observers: FakeObserver[] = [];
class FakeObserver {
  watched = new Set<Element>();
  constructor(private readonly callback: (entries: Report[]) => void) {
    observers.push(this);
  }
  observe(node: Element) {
    this.watched.add(node);
  }
  unobserve(node: Element) {
    this.watched.delete(node);
  }
  disconnect() {
    this.watched.clear();
  }
  report(node: Element, box: number | null, content: number) {
    if (!this.watched.has(node)) return;
    this.callback([{ target: node, borderBoxSize: box === null ? undefined : [{ blockSize: box, inlineSize: 0 }], contentRect: { height: content } }]);
  }
}
globalThis.ResizeObserver = FakeObserver as unknown as typeof ResizeObserver;
const report = (node: Element, box: number | null, content = 0) => observers.forEach((o) => o.report(node, box, content));

let target: HTMLElement;
beforeEach(async () => {
  ({ target } = await openStage());
});
afterEach(closeStage);

describe("heights heard from the layout", () => {
  it("takes the border box from the observer's entry, the content box where there is none, until stopped", async () => {
    const { watchHeight } = await import("./size");
    const node = document.createElement("div");
    target.append(node);
    const heard: number[] = [];
    const stop = watchHeight(node, (px) => heard.push(px));
    report(node, 263.6);
    report(node, null, 180);
    stop();
    report(node, 300);
    expect(heard).toEqual([264, 180]);
  });

  it("tells the frame the job list's height from its layout, and 0 once it goes", async () => {
    const JobList = (await import("./components/JobList.svelte")).default;
    const heard: number[] = [];
    mountOnStage(JobList, { onheight: (px: number) => heard.push(px) });
    await settle();
    const jobs = target.querySelector(".jobs")!;
    report(jobs, 132);
    unmountStage();
    expect(heard).toEqual([132, 0]);
  });
});
