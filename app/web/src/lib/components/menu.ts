// The entries of a context menu and where a menu fits in the window.
import type { IconName } from "./icons";

export interface MenuItem {
  label?: string;
  icon?: IconName;
  disabled?: boolean;
  action?: () => void;
  danger?: boolean;
  // A divider only; every other field is ignored.
  separator?: boolean;
  children?: MenuItem[];
}

export const EDGE_PX = 8;

// Keeps a box of the given size at least EDGE_PX inside the window.
export function clampInto(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  return {
    left: Math.max(EDGE_PX, Math.min(x, windowWidth - width - EDGE_PX)),
    top: Math.max(EDGE_PX, Math.min(y, windowHeight - height - EDGE_PX)),
  };
}

// A submenu goes right of its item, or left when the right side lacks room.
export function submenuAt(
  item: { left: number; right: number; top: number },
  width: number,
  height: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  let x = item.right + 4;
  if (x + width > windowWidth - EDGE_PX) x = item.left - width - 4;
  return clampInto(x, item.top - 5, width, height, windowWidth, windowHeight);
}
