// The tabs pattern's links: each tab names the panel it controls, and the
// panel is labelled by the tab that shows it.
export const tabId = (panel: string, option: string): string => `${panel}-tab-${option}`;

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// A tab panel with nothing focusable in it takes the focus itself, so Tab
// from the tab list reaches what it shows; with a control inside, Tab goes
// there and the panel is not a stop of its own.
export function tabPanel(node: HTMLElement): { destroy(): void } {
  const update = () => {
    const inner = [...node.querySelectorAll(FOCUSABLE)].some((el) => el !== node);
    if (inner && node.hasAttribute("tabindex")) node.removeAttribute("tabindex");
    else if (!inner && node.getAttribute("tabindex") !== "0") node.setAttribute("tabindex", "0");
  };
  update();
  const watch = new MutationObserver(update);
  watch.observe(node, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled", "tabindex", "href"] });
  return { destroy: () => watch.disconnect() };
}
