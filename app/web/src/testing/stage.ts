// What every component test sets up: fake timers, a fresh fake host (which
// loads the page's modules anew) and a target in the document; the component
// mounted there is unmounted and the target removed after the test.
import { beforeAll, vi } from "vitest";
import type { Component } from "svelte";
import { installFakeHost, type FakeHost } from "./fakeHost";

export interface Stage {
  fake: FakeHost;
  // Svelte is loaded afresh with the modules, so tests use that copy.
  svelte: typeof import("svelte");
  target: HTMLElement;
}

let current: (Stage & { shown: Record<string, any> | null }) | null = null;

// jsdom lays nothing out, so nothing ever resizes: an observer that never reports.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;

export async function openStage(): Promise<Stage> {
  vi.useFakeTimers();
  // The store starts on the view the history entry keeps; each test starts
  // on the library.
  history.replaceState(null, "");
  const fake = installFakeHost();
  const svelte = await import("svelte");
  const target = document.createElement("div");
  document.body.append(target);
  current = { fake, svelte, target, shown: null };
  return current;
}

export function mountOnStage(component: Component<any>, props: Record<string, any> = {}): void {
  const stage = current!;
  stage.shown = stage.svelte.mount(component, { target: stage.target, props });
}

// Unmounts what is shown, as the frame does when a view or dialog goes away.
export function unmountStage(): void {
  if (current?.shown) current.svelte.unmount(current.shown);
  if (current) current.shown = null;
}

export function closeStage(): void {
  unmountStage();
  current?.target.remove();
  current = null;
  vi.useRealTimers();
}

// The first load compiles the component tree; a busy machine must not charge
// that to the first test's time limit.
export function compileFirst(load: () => Promise<unknown>): void {
  beforeAll(async () => {
    await load();
  }, 60_000);
}

// jsdom has no modal dialogs: the open attribute stands in for them.
export function withModalDialogs(): void {
  const proto = HTMLDialogElement.prototype as any;
  proto.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  proto.close ??= function (this: HTMLDialogElement) {
    this.removeAttribute("open");
  };
}
