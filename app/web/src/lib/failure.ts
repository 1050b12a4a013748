// A failure told the way a player reads it: one sentence of what went wrong
// first, the launcher's own text under it as the detail. The launcher names
// the kind of a failure it has words for beside the text (a command's
// refusal, a job's end, a game's state); the page carries that kind with the
// text to where it is shown, and words by the kind alone, never by the text.
import type { FailureClass } from "./host/records";
import { explainNetworkError, type Explained } from "./netErrors";

export type { Explained, FailureClass };

// A command's refusal whose failure the launcher named the kind of. Its
// message is the refusal's text, so it shows as any other refusal does.
export class Refusal extends Error {
  constructor(
    readonly text: string,
    readonly failure: FailureClass,
  ) {
    super(text);
    this.name = "Refusal";
  }
}

// The kind a caught refusal carries; null for any other value.
export function failureIn(e: unknown): FailureClass | null {
  return e instanceof Refusal ? e.failure : null;
}

// The launcher's own failures that have words and advice of their own, else
// a network failure's sentence; null when neither fits.
export function explainFailure(text: string, failure: FailureClass | null | undefined): Explained | null {
  if (!failure) return null;
  if (failure.kind === "unknown_version") {
    return {
      sentence: `Minecraft ${failure.version} is not in the game's version list, so it cannot be installed. Choose a version from the list, or update the launcher if that version is new.`,
      detail: text,
    };
  }
  if (failure.kind === "no_java") {
    return {
      sentence: `Adoptium has no Java ${failure.java} for this computer (${failure.system}), so the launcher cannot download it. Try again later.`,
      detail: text,
    };
  }
  if (failure.kind === "not_a_zip") {
    const name = failure.file ?? "";
    return {
      sentence: failure.version
        ? `The game's file ${name} is damaged, so it cannot be read. Repair an instance of Minecraft ${failure.version} to download it again.`
        : `${name} is not a zip file, or it is damaged, so it cannot be read.`,
      detail: text,
    };
  }
  return explainNetworkError(text, failure);
}
