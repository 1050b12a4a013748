// The window's own operations: theme, background colour, closing. A host
// without them fails the call, and its caller's failure handling (ignore, or
// leave the window open) applies.
import { requireHost } from "./host";

export type WindowTheme = "dark" | "light" | null;

export function unsupported(what: string): Error {
  return new Error(`This host cannot ${what}.`);
}

function windowOps() {
  const ops = requireHost().window;
  if (!ops) throw unsupported("change the window");
  return ops;
}

export async function setTheme(theme: WindowTheme): Promise<void> {
  await windowOps().setTheme(theme);
}

export async function setBackgroundColor(color: string): Promise<void> {
  await windowOps().setBackgroundColor(color);
}

export async function close(): Promise<void> {
  await windowOps().close();
}
