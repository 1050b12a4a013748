import { afterEach, describe, expect, it, vi } from "vitest";
import type { DialogOptions, Host } from "./host";
import type { DragDrop } from "./webview";

type Client = typeof import("./client");

// Which on-demand host modules the page has fetched so far.
let loaded: string[] = [];

function fakeHost(over: Partial<Host> = {}): Host {
  return {
    invoke: vi.fn(async () => null),
    listen: vi.fn(() => () => {}),
    fileUrl: vi.fn((p: string) => `http://127.0.0.1:1/asset/${encodeURIComponent(p)}`),
    dialog: vi.fn(async () => null),
    platform: "linux",
    ...over,
  };
}

// The client decides at load whether it runs inside the launcher, so each case
// loads it afresh with or without a host on the window.
async function load(host?: Host): Promise<Client> {
  if (host) window.__TW_HOST__ = host;
  else delete window.__TW_HOST__;
  vi.resetModules();
  loaded = [];
  vi.doMock("./window", async (original) => {
    loaded.push("window");
    return { ...(await original<typeof import("./window")>()) };
  });
  vi.doMock("./webview", async (original) => {
    loaded.push("webview");
    return { ...(await original<typeof import("./webview")>()) };
  });
  vi.doMock("./dialog", async (original) => {
    loaded.push("dialog");
    return { ...(await original<typeof import("./dialog")>()) };
  });
  return import("./client");
}

afterEach(() => {
  delete window.__TW_HOST__;
  vi.doUnmock("./window");
  vi.doUnmock("./webview");
  vi.doUnmock("./dialog");
  vi.useRealTimers();
});

describe("inside the launcher", () => {
  it("knows it is inside", async () => {
    expect((await load(fakeHost())).insideApp).toBe(true);
  });

  it("sends a command with an empty object when no arguments are given", async () => {
    const host = fakeHost({ invoke: vi.fn(async () => ({ version: "1.0.5" })) });
    const client = await load(host);
    await expect(client.invokeCommand("app_info")).resolves.toEqual({ version: "1.0.5" });
    expect(host.invoke).toHaveBeenCalledWith("app_info", {}, expect.any(Function));
  });

  it("rejects with the command's error text unchanged", async () => {
    const text = "invalid args `settings` for command `set_settings`: command set_settings missing required key settings";
    const client = await load(fakeHost({ invoke: vi.fn(() => Promise.reject(text)) }));
    await expect(client.invokeCommand("set_settings", {} as never)).rejects.toBe(text);
  });

  it("hands each event's payload alone to the handler", async () => {
    let deliver: (payload: unknown) => void = () => {};
    const host = fakeHost({
      listen: vi.fn((_event: string, handler: (payload: unknown) => void) => {
        deliver = handler;
        return () => {};
      }),
    });
    const client = await load(host);
    const seen: unknown[] = [];
    await client.listenEvent("task-done", (p) => seen.push(p));
    deliver({ id: "task-1", label: "Java 21", ok: false, error: "offline" });
    deliver("dark");
    expect(host.listen).toHaveBeenCalledWith("task-done", expect.any(Function));
    expect(seen).toEqual([{ id: "task-1", label: "Java 21", ok: false, error: "offline" }, "dark"]);
  });

  it("turns a local path into the host's asset address", async () => {
    const client = await load(fakeHost());
    expect(client.fileUrl("/data/instances/a b/icon.png")).toBe(
      "http://127.0.0.1:1/asset/%2Fdata%2Finstances%2Fa%20b%2Ficon.png",
    );
  });

  it.each([
    ["a single path", "/x/pack.mrpack", ["/x/pack.mrpack"]],
    ["a list", ["/x/a.jar", "/x/b.zip"], ["/x/a.jar", "/x/b.zip"]],
    ["a cancel", null, []],
  ])("pickFiles turns %s into a list", async (_what, answer, expected) => {
    const host = fakeHost({ dialog: vi.fn(async () => answer) });
    const client = await load(host);
    const filters = [{ name: "Pack file", extensions: ["mrpack", "zip"] }];
    await expect(client.pickFiles(filters, false)).resolves.toEqual(expected);
    expect(host.dialog).toHaveBeenCalledWith("open", { multiple: false, filters });
  });

  it("pickFiles allows several files unless told otherwise", async () => {
    const host = fakeHost();
    const client = await load(host);
    await client.pickFiles([{ name: "Images", extensions: ["png"] }]);
    expect((host.dialog as ReturnType<typeof vi.fn>).mock.calls[0][1]).toMatchObject({ multiple: true });
  });

  it.each([
    ["/home/u/mods", "/home/u/mods"],
    [null, null],
    [["/a", "/b"], null],
  ])("pickFolder answered %j gives %j", async (answer, expected) => {
    const host = fakeHost({ dialog: vi.fn(async () => answer) });
    const client = await load(host);
    await expect(client.pickFolder()).resolves.toBe(expected);
    expect(host.dialog).toHaveBeenCalledWith("open", { directory: true });
  });

  it.each([
    ["zip", "Zip archive"],
    ["mrpack", "Modrinth modpack"],
    ["tarnwickpack", "Tarnwick pack"],
    ["lcpack", "Zip archive"],
  ])("pickSavePath for %s offers the one filter %s", async (extension, name) => {
    const host = fakeHost({ dialog: vi.fn(async () => "/home/u/out") });
    const client = await load(host);
    await expect(client.pickSavePath("/home/u/Pack", extension)).resolves.toBe("/home/u/out");
    expect(host.dialog).toHaveBeenCalledWith("save", {
      defaultPath: "/home/u/Pack",
      filters: [{ name, extensions: [extension] }],
    } satisfies DialogOptions);
  });

  it("pickSavePath gives null when cancelled", async () => {
    const client = await load(fakeHost());
    await expect(client.pickSavePath("/home/u/Pack", "zip")).resolves.toBeNull();
  });

  it("fetches the dialog module once, on first use", async () => {
    const client = await load(fakeHost());
    expect(loaded).toEqual([]);
    await client.pickFolder();
    await client.pickFiles([]);
    expect(loaded).toEqual(["dialog"]);
  });

  it("hands window operations to the host's window", async () => {
    const ops = { close: vi.fn(async () => {}), setTheme: vi.fn(async () => {}), setBackgroundColor: vi.fn(async () => {}) };
    const client = await load(fakeHost({ window: ops }));
    await client.setWindowTheme(null);
    await client.setWindowBackground("#17181d");
    await client.closeWindow();
    expect(ops.setTheme).toHaveBeenCalledWith(null);
    expect(ops.setBackgroundColor).toHaveBeenCalledWith("#17181d");
    expect(ops.close).toHaveBeenCalledOnce();
  });

  it("ignores window operations that fail", async () => {
    const refuse = vi.fn(() => Promise.reject("refused"));
    const client = await load(fakeHost({ window: { close: refuse, setTheme: refuse, setBackgroundColor: refuse } }));
    await expect(client.setWindowTheme("dark")).resolves.toBeUndefined();
    await expect(client.closeWindow()).resolves.toBeUndefined();
    expect(refuse).toHaveBeenCalledTimes(2);
  });

  it("ignores window operations the host cannot carry out", async () => {
    const client = await load(fakeHost());
    await expect(client.setWindowTheme("light")).resolves.toBeUndefined();
    await expect(client.setWindowBackground("#17181d")).resolves.toBeUndefined();
    await expect(client.closeWindow()).resolves.toBeUndefined();
    const stop = await client.onFileDrop(() => {});
    expect(stop).toBeTypeOf("function");
    expect(loaded.sort()).toEqual(["webview", "window"]);
  });
});

describe("a command's refusal", () => {
  it("rejects with the launcher's text, the kind told beside it kept for the failure's sentence", async () => {
    const text = "GET https://api.modrinth.com/v2/search: SSL certificate problem: unable to get local issuer certificate";
    const invoke: Host["invoke"] = async (_command, _args, failed) => {
      failed?.({ kind: "insecure", host: "api.modrinth.com" });
      throw text;
    };
    const client = await load(fakeHost({ invoke: vi.fn(invoke) }));
    const refused: unknown = await client.invokeCommand("app_info").catch((e: unknown) => e);
    const { explainFailure, failureIn } = await import("../failure");
    expect((refused as Error).message).toBe(text);
    expect(explainFailure((refused as Error).message, failureIn(refused))?.sentence).toBe("The secure connection to api.modrinth.com failed. Check the computer's date and time, or the network's proxy.");
  });

  it("rejects with a plain text as it is, and words it not", async () => {
    const text = "download failed: https://a.example/x: Timeout was reached";
    const client = await load(fakeHost({ invoke: vi.fn(async () => Promise.reject(text)) }));
    await expect(client.invokeCommand("app_info")).rejects.toBe(text);
    const { explainFailure, failureIn } = await import("../failure");
    expect(explainFailure(text, failureIn(text))).toBeNull();
  });
});

describe("over the browser transport, without native dialogs", () => {
  it("refuses every picker with the sentence its button shows, and opens no dialog", async () => {
    const dialog = vi.fn(async () => null);
    const client = await load(fakeHost({ dialog, nativeDialogs: false }));
    expect(client.nativeDialogs).toBe(false);
    await expect(client.pickFiles([], false)).rejects.toThrow(client.NEEDS_WINDOW);
    await expect(client.pickFolder()).rejects.toThrow(client.NEEDS_WINDOW);
    await expect(client.pickSavePath("a.zip", "zip")).rejects.toThrow(client.NEEDS_WINDOW);
    expect(dialog).not.toHaveBeenCalled();
  });

  it("refuses the commands the launcher marks as the desktop's before asking, and sends the rest", async () => {
    const host = fakeHost({ nativeDialogs: false });
    const client = await load(host);
    const { DESKTOP_COMMANDS } = await import("./desktopCommands");
    expect([...DESKTOP_COMMANDS].sort()).toEqual(
      ["music_open_folder", "open_crash_report", "open_folder", "reveal_file", "spotify_open", "studio_open_packsmc"],
    );
    await expect(client.invokeCommand("open_folder", { id: "a", sub: null })).rejects.toBe(client.NEEDS_WINDOW_TO_OPEN);
    await expect(client.invokeCommand("studio_open_packsmc")).rejects.toBe(client.NEEDS_WINDOW_TO_OPEN);
    expect(host.invoke).not.toHaveBeenCalled();
    await client.invokeCommand("app_info");
    expect(host.invoke).toHaveBeenCalledWith("app_info", {}, expect.any(Function));
  });
});

describe("file drops from the window", () => {
  it("come through the host's own subscription, and go with its unsubscribe", async () => {
    let handler!: (payload: DragDrop) => void;
    const unlisten = vi.fn();
    const client = await load(fakeHost({ onDragDrop: (h) => ((handler = h), unlisten) }));
    const seen: unknown[] = [];
    const stop = await client.onFileDrop((e) => seen.push(e));
    handler({ type: "drop", paths: ["/home/u/a.jar"] });
    expect(seen).toEqual([{ type: "drop", paths: ["/home/u/a.jar"] }]);
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});

describe("in an ordinary browser", () => {
  it("knows it is outside and answers commands from the preview", async () => {
    vi.useFakeTimers();
    const client = await load();
    expect(client.insideApp).toBe(false);
    const ready = client.invokeCommand("app_ready");
    const listed = client.invokeCommand("list_instances");
    // The preview's module loads on first use.
    await vi.dynamicImportSettled();
    await vi.advanceTimersByTimeAsync(60);
    await expect(ready).resolves.toBeNull();
    await expect(listed).resolves.toHaveLength(3);
  });

  it("registers event handlers with the preview", async () => {
    const client = await load();
    const preview = await import("./preview");
    const on = vi.spyOn(preview.mock_backend, "on");
    const handler = () => {};
    await client.listenEvent("game-state", handler);
    expect(on).toHaveBeenCalledWith("game-state", expect.any(Function));
  });

  it("keeps local paths as they are", async () => {
    const client = await load();
    expect(client.fileUrl("/data/skins/a.png")).toBe("/data/skins/a.png");
  });

  it("answers dialogs with nothing chosen and loads no host module", async () => {
    const client = await load();
    await expect(client.pickFiles([{ name: "Images", extensions: ["png"] }])).resolves.toEqual([]);
    await expect(client.pickFolder()).resolves.toBeNull();
    await expect(client.pickSavePath("/x", "zip")).resolves.toBeNull();
    await client.setWindowTheme("dark");
    await client.setWindowBackground("#17181d");
    await client.closeWindow();
    await client.onFileDrop(() => {});
    expect(loaded).toEqual([]);
  });
});
