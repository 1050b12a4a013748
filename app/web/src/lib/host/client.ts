// The page's only way to the native side: commands, events, local file URLs,
// file dialogs and the few window operations. Views and the store go through
// here and never touch the host object themselves.
import type { Commands, Events } from "./api";
import { DESKTOP_COMMANDS } from "./desktopCommands";
import { host, insideApp, type DialogFilter } from "./host";
import { Refusal, type FailureClass } from "../failure";
import { lazy } from "../lazy";
import type { WindowTheme } from "./window";
import type { DragDrop } from "./webview";

export { insideApp };
export type { DialogFilter, WindowTheme, DragDrop };

// A failure rejects with the host's value untouched (normally the command's
// error sentence); callers show it as it is. A refusal the launcher names the
// kind of rejects as a `Refusal` (failure.ts), its text and kind together.
// The answer's type is the launcher's own (api.ts is generated from its
// command table), so the host's value is taken as that type unchecked.
// A command that reads no arguments may be sent without an object.
export function invokeCommand<C extends keyof Commands>(command: C, ...given: ArgsOf<C>): Promise<Commands[C]["result"]> {
  const args = (given[0] ?? {}) as Commands[C]["args"];
  if (host && !nativeDialogs && DESKTOP_COMMANDS.has(command)) return Promise.reject(NEEDS_WINDOW_TO_OPEN);
  if (host) {
    let failure: FailureClass | null = null;
    const answer = host.invoke(command, args, (named) => (failure = named)) as Promise<Commands[C]["result"]>;
    return answer.catch((e: unknown) => {
      if (typeof e === "string" && failure) throw new Refusal(e, failure);
      throw e;
    });
  }
  return previewModule().then(({ mock_backend }) => mock_backend.invoke(command, args));
}

type ArgsOf<C extends keyof Commands> = {} extends Commands[C]["args"] ? [args?: Commands[C]["args"]] : [args: Commands[C]["args"]];

// Subscriptions last as long as the page, so the host's unlisten is dropped.
export async function listenEvent<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): Promise<void> {
  if (host) {
    host.listen(event, (payload) => handler(payload as Events[E]));
    return;
  }
  (await previewModule()).mock_backend.on(event, handler);
}

// Runs `handler` each time the host's event stream opens, the first time
// too: what was sent while it was down never arrives, so the handler reads
// afresh what those events would have told. A host whose events cannot go
// missing (the window) never calls it.
export function onEventsOpen(handler: () => void): void {
  host?.onEventsOpen?.(handler);
}

export function fileUrl(path: string): string {
  return host ? host.fileUrl(path) : path;
}

// Each host module is fetched on first use (lazy).
const dialogModule = lazy(() => import("./dialog"));
const windowModule = lazy(() => import("./window"));
const webviewModule = lazy(() => import("./webview"));
// The browser preview's made-up launcher, never needed inside the launcher.
const previewModule = lazy(() => import("./preview"));

// In a browser the launcher cannot open its file and folder dialogs; a
// picker then refuses with this sentence, which its button shows.
export const NEEDS_WINDOW = "Choosing files and folders needs the launcher's own window. Open Tarnwick on this computer's desktop to do this.";
export const nativeDialogs: boolean = insideApp && host?.nativeDialogs !== false;

// Nor can it open anything on the desktop it runs on for a page in a
// browser: the commands the launcher marks as the desktop's refuse with this
// sentence, before asking, the way the pickers do.
export const NEEDS_WINDOW_TO_OPEN = "Opening this needs the launcher's own window. Open Tarnwick on this computer's desktop to do this.";

function dialogsOrRefuse(): void {
  if (insideApp && !nativeDialogs) throw new Error(NEEDS_WINDOW);
}

export async function pickFiles(filters: DialogFilter[], multiple = true): Promise<string[]> {
  if (!insideApp) return [];
  dialogsOrRefuse();
  const { open } = await dialogModule();
  const answer = await open({ multiple, filters });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export async function pickFolder(): Promise<string | null> {
  if (!insideApp) return null;
  dialogsOrRefuse();
  const { open } = await dialogModule();
  const answer = await open({ directory: true });
  return typeof answer === "string" ? answer : null;
}

function saveFilterName(extension: string): string {
  if (extension === "mrpack") return "Modrinth modpack";
  if (extension === "tarnwickpack") return "Tarnwick pack";
  return "Zip archive";
}

export async function pickSavePath(defaultPath: string, extension: string): Promise<string | null> {
  if (!insideApp) return null;
  dialogsOrRefuse();
  const { save } = await dialogModule();
  const answer = await save({
    defaultPath,
    filters: [{ name: saveFilterName(extension), extensions: [extension] }],
  });
  return typeof answer === "string" ? answer : null;
}

// Window operations only matter inside the launcher; their failures are
// ignored so that a theme change never breaks the page.
export async function setWindowTheme(theme: WindowTheme): Promise<void> {
  if (!insideApp) return;
  try {
    await (await windowModule()).setTheme(theme);
  } catch {
    // the window keeps its theme
  }
}

export async function setWindowBackground(color: string): Promise<void> {
  if (!insideApp) return;
  try {
    await (await windowModule()).setBackgroundColor(color);
  } catch {
    // the window keeps its colour
  }
}

export async function closeWindow(): Promise<void> {
  if (!insideApp) return;
  try {
    await (await windowModule()).close();
  } catch {
    // a failed close leaves the window open
  }
}

// In a browser there is no window to close: Quit ends the serving launcher.
export const quitsLauncher: boolean = typeof host?.quit === "function";
const QUIT_CHECKS = 25;
const QUIT_CHECK_MS = 200;

// Resolves true once the launcher no longer answers. Its answer to the quit
// itself may be lost as it stops, so its silence is what counts.
export async function quitLauncher(): Promise<boolean> {
  if (!host?.quit) return false;
  try {
    await host.quit();
  } catch {
    // the answer went down with the launcher, or it refused: the checks tell
  }
  for (let i = 0; i < QUIT_CHECKS; i++) {
    try {
      await host.invoke("app_info", {});
    } catch {
      return true;
    }
    await new Promise((r) => setTimeout(r, QUIT_CHECK_MS));
  }
  return false;
}

// Resolves to the way to stop watching. Outside the launcher, or when the host
// cannot watch, no drop ever arrives.
export async function onFileDrop(handler: (event: DragDrop) => void): Promise<() => void> {
  const nothing = () => {};
  if (!insideApp) return nothing;
  try {
    return await (await webviewModule()).onDragDrop(handler);
  } catch {
    return nothing;
  }
}
