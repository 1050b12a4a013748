// The one shape of a user action on the page: its error line is cleared when
// it starts and holds its failure after, and its busy flag is up while it runs.
// Not for work whose failure means something particular (a stale reply, a
// fallback value): that keeps its own try.
import { failureIn, type FailureClass } from "./failure";
import { errorText } from "./store.svelte";

// Where an action's failure is shown; a reactive object ($state) or a class
// with a $state field, so the line redraws. `failure` is the kind the
// launcher named for `error`, kept beside it.
export interface ErrorLine {
  error: string | null;
  failure?: FailureClass | null;
}

type FlagOf<S> = { [K in keyof S]-?: S[K] extends boolean ? K : never }[keyof S];

// Resolves to whether the work went through; it never rejects, so what comes
// after an action needs no finally of its own.
export async function act<S extends ErrorLine>(state: S, work: () => unknown, busy?: FlagOf<S>): Promise<boolean> {
  // A line that keeps a kind beside its text has it cleared and set with it.
  const kinded = "failure" in state;
  state.error = null;
  if (kinded) state.failure = null;
  if (busy !== undefined) (state[busy] as boolean) = true;
  try {
    await work();
    return true;
  } catch (e) {
    state.error = errorText(e);
    if (kinded) state.failure = failureIn(e);
    return false;
  } finally {
    if (busy !== undefined) (state[busy] as boolean) = false;
  }
}
