// A game the page found already running: the launcher's stored log holds the
// run from its start, the live lines only what came after the page
// subscribed, and the two overlap by the lines that arrived live while the
// stored copy was being read (or were on their way). Events carry no line
// numbers, so the overlap is found by content: the longest stretch at the
// stored log's end that the live lines begin with. `most` bounds it to the
// live lines that can be in the stored copy at all (those that came before
// its reply and just after it), so a game that prints one line over and over
// never has its new lines taken for old ones beyond that.
export function joinLog(stored: readonly string[], live: readonly string[], most: number): string[] {
  const limit = Math.min(stored.length, live.length, Math.max(0, most));
  for (let k = limit; k > 0; k--) {
    const from = stored.length - k;
    let same = true;
    for (let i = 0; i < k; i++) {
      if (stored[from + i] !== live[i]) {
        same = false;
        break;
      }
    }
    if (same) return stored.concat(live.slice(k));
  }
  return stored.concat(live);
}
