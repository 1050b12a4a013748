// A failure told the way a player reads it: one sentence of what went wrong
// first, the launcher's own text under it as the detail.
import { explainNetworkError, type Explained } from "./netErrors";

export type { Explained };

const UNKNOWN_VERSION = /\bunknown Minecraft version (\S+)/;

// The launcher's own failures that have words and advice of their own, else
// a network failure's sentence; null when neither fits.
export function explainFailure(text: string): Explained | null {
  const unknown = UNKNOWN_VERSION.exec(text);
  if (unknown) {
    return {
      sentence: `Minecraft ${unknown[1]} is not in the game's version list, so it cannot be installed. Choose a version from the list, or update the launcher if that version is new.`,
      detail: text,
    };
  }
  return explainNetworkError(text);
}

