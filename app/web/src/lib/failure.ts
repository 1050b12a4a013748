// A failure told the way a player reads it: one sentence of what went wrong
// first, the launcher's own text under it as the detail.
import { explainNetworkError, type Explained } from "./netErrors";

export type { Explained };

const UNKNOWN_VERSION = /\bunknown Minecraft version (\S+)/;
const NO_JAVA = /\bno Temurin (\d+) JRE for (\S+) (\S+)/;
// The ZIP reader's word for a file that is no archive, after the path read.
const NOT_A_ZIP = /\bread (\S+): Not a zip archive\b/;
// A game jar in the launcher's shared versions folder.
const GAME_JAR = /\/versions\/([^/]+)\/[^/]+\.jar$/;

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
  const noJava = NO_JAVA.exec(text);
  if (noJava) {
    return {
      sentence: `Adoptium has no Java ${noJava[1]} for this computer (${noJava[2]} ${noJava[3]}), so the launcher cannot download it. Try again later.`,
      detail: text,
    };
  }
  const notZip = NOT_A_ZIP.exec(text);
  if (notZip) {
    const path = notZip[1];
    const name = path.split("/").pop() ?? path;
    const game = GAME_JAR.exec(path);
    return {
      sentence: game
        ? `The game's file ${name} is damaged, so it cannot be read. Repair an instance of Minecraft ${game[1]} to download it again.`
        : `${name} is not a zip file, or it is damaged, so it cannot be read.`,
      detail: text,
    };
  }
  return explainNetworkError(text);
}

