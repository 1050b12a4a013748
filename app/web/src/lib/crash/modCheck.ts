// Words of the crash help and the installed-mods check.

export const HOW_SURE: Record<string, string> = {
  high: "The log points clearly at this.",
  medium: "Likely, but not certain.",
  low: "No clear cause found.",
};

export function howSure(confidence: string): string {
  return HOW_SURE[confidence] ?? confidence;
}

const HEADINGS: Record<string, string> = {
  duplicate: "Installed twice",
  missing: "Missing a mod",
  minecraft: "Wrong Minecraft version",
  breaks: "Crash together",
};

export function problemHeading(kind: string): string {
  return HEADINGS[kind] ?? "Problem";
}

// A mod file's name for its button: the stem, cut before its version part
// (the first "-", "_" or "+" that an optional "mc" and a digit follow) when
// that part starts past the third character, with dashes and underscores
// read as spaces.
export function shortName(file: string): string {
  let stem = file.replace(/\.jar$/i, "");
  const mark = /[-_+](?:mc)?\d/.exec(stem);
  if (mark && mark.index > 2) stem = stem.slice(0, mark.index);
  return stem.replace(/[-_]/g, " ");
}
