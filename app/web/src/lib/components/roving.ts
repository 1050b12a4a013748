// The keys of a tab list or radio group, as the ARIA patterns for both have
// them: the arrow keys step to the next or previous option (round the ends),
// Home and End go to the first and last. `usable` lists the options that can
// be chosen, in order; the answer is the one to move to, or null when the key
// is not one of these (then the key is left to the page).
export function rovingStep<T>(e: KeyboardEvent, usable: readonly T[], current: T): T | null {
  if (!usable.length) return null;
  const at = usable.indexOf(current);
  let next: number;
  if (e.key === "ArrowRight" || e.key === "ArrowDown") next = (at + 1) % usable.length;
  else if (e.key === "ArrowLeft" || e.key === "ArrowUp") next = (at - 1 + usable.length) % usable.length;
  else if (e.key === "Home") next = 0;
  else if (e.key === "End") next = usable.length - 1;
  else return null;
  e.preventDefault();
  return usable[next];
}
