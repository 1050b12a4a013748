// A launcher host for component tests: records every command, answers from a
// table the test fills, and lets the test push events and answer dialogs.
import { vi } from "vitest";
import type { DialogOptions, Host } from "../lib/host/host";
import type { FailureClass } from "../lib/host/records";

export type Answer = (args: any) => unknown;

export interface FakeHost {
  answers: Record<string, Answer>;
  calls: [string, any][];
  dialogs: DialogOptions[];
  dialogAnswer: string | string[] | null;
  called(command: string): any[];
  emit(event: string, payload?: unknown): void;
}

// A command's refusal whose failure the launcher names the kind of: the
// host tells the kind, then rejects with the text alone.
class Refusal {
  constructor(
    readonly error: string,
    readonly failure: FailureClass,
  ) {}
}
export function refusal(error: string, failure: FailureClass): Promise<never> {
  return Promise.reject(new Refusal(error, failure));
}

// Installs the host before the page's modules load (they read it once), so
// callers import the store and components only after this.
export function installFakeHost(): FakeHost {
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const fake: FakeHost = {
    answers: {},
    calls: [],
    dialogs: [],
    dialogAnswer: null,
    called: (command) => fake.calls.filter(([c]) => c === command).map(([, a]) => a),
    emit(event, payload = null) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
  };
  const host: Host = {
    async invoke(command, args, failed) {
      fake.calls.push([command, args]);
      const answer = fake.answers[command];
      try {
        return answer ? await answer(args) : null;
      } catch (e) {
        if (!(e instanceof Refusal)) throw e;
        failed?.(e.failure);
        throw e.error;
      }
    },
    listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => {};
    },
    fileUrl: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    async dialog(_kind, options) {
      fake.dialogs.push(options);
      return fake.dialogAnswer;
    },
    platform: "linux",
  };
  window.__TW_HOST__ = host;
  vi.resetModules();
  return fake;
}

// Lets pending answers, their continuations and Svelte's updates run.
export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  // A view shown for the first time (views/onDemand) comes after its import.
  await vi.dynamicImportSettled();
  await vi.advanceTimersByTimeAsync(0);
  const { flushSync } = await import("svelte");
  flushSync();
}

export function byText(root: ParentNode, selector: string, text: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(selector)].find((el) => el.textContent?.trim() === text);
  if (!found) throw new Error(`no ${selector} reading ${JSON.stringify(text)}`);
  return found;
}

// Subscribes the store to the host's events without the rest of its start-up:
// a start-up whose first answers fail stops right after subscribing.
export async function subscribeStore(fake: FakeHost, store: { init(): Promise<boolean> }): Promise<void> {
  const before = fake.answers.app_info;
  fake.answers.app_info = () => Promise.reject("offline");
  await store.init();
  if (before) fake.answers.app_info = before;
  else delete fake.answers.app_info;
  fake.calls.length = 0;
}
