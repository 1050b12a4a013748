// The window's own operations: theme, background colour, closing. The host
// object offers none of them yet, so each call fails and its caller's failure
// handling (ignore, or leave the window open) applies.

export type WindowTheme = "dark" | "light" | null;

export function unsupported(what: string): Error {
  return new Error(`This host cannot ${what}.`);
}

export async function setTheme(_theme: WindowTheme): Promise<void> {
  throw unsupported("set the window theme");
}

export async function setBackgroundColor(_color: string): Promise<void> {
  throw unsupported("set the window background colour");
}

export async function close(): Promise<void> {
  throw unsupported("close the window");
}
