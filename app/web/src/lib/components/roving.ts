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

// A radio group of buttons (role "radio" inside the node) with one Tab stop,
// the checked option (else the first usable one), and the keys of rovingStep
// between its usable options. With `choose` the arrow chooses as it moves
// (the option's click), as a radio group does; without, it only moves, for
// options whose press does work (a preset written to the game's files),
// which Enter or Space then does.
export function radioKeys(node: HTMLElement, choose: boolean = true): { update(choose: boolean): void; destroy(): void } {
  const radios = () => [...node.querySelectorAll<HTMLElement>('[role="radio"]')];
  const off = (el: HTMLElement) => (el as HTMLButtonElement).disabled || el.getAttribute("aria-disabled") === "true";
  const sync = () => {
    const all = radios();
    const stop = all.find((r) => r.getAttribute("aria-checked") === "true" && !off(r)) ?? all.find((r) => !off(r));
    for (const r of all) {
      const want = r === stop ? "0" : "-1";
      if (r.getAttribute("tabindex") !== want) r.setAttribute("tabindex", want);
    }
  };
  const onKey = (e: KeyboardEvent) => {
    const from = (e.target as HTMLElement).closest<HTMLElement>('[role="radio"]');
    if (!from || !node.contains(from)) return;
    const next = rovingStep(e, radios().filter((r) => !off(r)), from);
    if (!next) return;
    next.focus();
    if (choose) next.click();
  };
  sync();
  const watch = new MutationObserver(sync);
  watch.observe(node, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-checked", "disabled", "aria-disabled"] });
  node.addEventListener("keydown", onKey);
  return {
    update(value: boolean) {
      choose = value;
    },
    destroy() {
      watch.disconnect();
      node.removeEventListener("keydown", onKey);
    },
  };
}
