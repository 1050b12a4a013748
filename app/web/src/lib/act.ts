// The one shape of a user action on the page: its error line is cleared when
// it starts and holds its failure after, and its busy flag is up while it runs.
// Not for work whose failure means something particular (a stale reply, a
// fallback value): that keeps its own try.
import { errorText } from "./store.svelte";

// Where an action's failure is shown; a reactive object ($state) or a class
// with a $state field, so the line redraws.
export interface ErrorLine {
  error: string | null;
}

type FlagOf<S> = { [K in keyof S]-?: S[K] extends boolean ? K : never }[keyof S];

// Resolves to whether the work went through; it never rejects, so what comes
// after an action needs no finally of its own.
export async function act<S extends ErrorLine>(state: S, work: () => unknown, busy?: FlagOf<S>): Promise<boolean> {
  state.error = null;
  if (busy !== undefined) (state[busy] as boolean) = true;
  try {
    await work();
    return true;
  } catch (e) {
    state.error = errorText(e);
    return false;
  } finally {
    if (busy !== undefined) (state[busy] as boolean) = false;
  }
}
