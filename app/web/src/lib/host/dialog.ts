// The native open and save dialogs; loaded on first use so that a page that
// never opens one never fetches this module.
import { requireHost, type DialogOptions } from "./host";

export function open(options: DialogOptions): Promise<string | string[] | null> {
  return requireHost().dialog("open", options);
}

export function save(options: DialogOptions): Promise<string | string[] | null> {
  return requireHost().dialog("save", options);
}
