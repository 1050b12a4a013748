// The host object that the launcher puts on `window` before the page script
// runs, in its window and in the loopback browser transport alike. Its absence
// means an ordinary browser: the page then talks to the preview backend.
import type { Events } from "./api";
import type { FailureClass } from "./records";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface Host {
  // Rejects with the launcher's value for a refusal (its error text);
  // `failed` is told the kind of the refusal's failure first, when the
  // launcher names one.
  invoke(command: string, args: object, failed?: (failure: FailureClass) => void): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  fileUrl(path: string): string;
  dialog(kind: "open" | "save", options: DialogOptions): Promise<string | string[] | null>;
  platform: string;
  // False where the host has no native file dialogs (the browser transport).
  nativeDialogs?: boolean;
  // The window's own operations, where the host can carry them out.
  window?: {
    close(): Promise<void>;
    setTheme(theme: "dark" | "light" | null): Promise<void>;
    setBackgroundColor(color: string): Promise<void>;
  };
  // Files dragged over the window; returns the unsubscribe.
  onDragDrop?(handler: (payload: Events["drag-drop"]) => void): () => void;
  // Ends the launcher where there is no window to close (the browser transport).
  quit?(): Promise<void>;
  // Where events come through a stream that can break (the browser
  // transport): `handler` runs each time the stream opens, the first time
  // too. Events sent while none was open never arrive. Returns the
  // unsubscribe.
  onEventsOpen?(handler: () => void): () => void;
}

declare global {
  interface Window {
    __TW_HOST__?: Host;
  }
}

// Read once at load: the host never appears or leaves while the page lives.
export const host: Host | undefined = typeof window === "undefined" ? undefined : window.__TW_HOST__;

export const insideApp: boolean = host !== undefined;

export function requireHost(): Host {
  if (!host) throw new Error("No launcher host in this page.");
  return host;
}
