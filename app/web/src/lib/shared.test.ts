import { afterEach, describe, expect, it, vi } from "vitest";
import { jobProgressText } from "./jobs";
import { ClickAgain } from "./clickAgain.svelte";

describe("job progress text", () => {
  it.each([
    [0, 0, 0, ""],
    [3, 9, 0, "33%"],
    [12, 10, 0, "100%"],
    [0, 0, 2_500_000, " · 2.5 MB"],
    [1, 2, 400, "50% · 1 KB"],
  ])("done %d of %d with %d bytes reads %j", (done, total, bytes, text) => {
    expect(jobProgressText(done, total, bytes)).toBe(text);
  });
});

describe("click again", () => {
  afterEach(() => vi.useRealTimers());

  it("asks twice within the time-out, and another key restarts the wait", () => {
    vi.useFakeTimers();
    const c = new ClickAgain();
    expect(c.again("a")).toBe(false);
    expect(c.armed).toBe("a");
    expect(c.again("b")).toBe(false);
    expect(c.armed).toBe("b");
    vi.advanceTimersByTime(2999);
    expect(c.again("b")).toBe(true);
    expect(c.armed).toBeNull();
  });

  it("disarms after its time-out", () => {
    vi.useFakeTimers();
    const c = new ClickAgain(500);
    c.again("a");
    vi.advanceTimersByTime(500);
    expect(c.armed).toBeNull();
    expect(c.again("a")).toBe(false);
  });

  it("an old timer does not disarm a newer key", () => {
    vi.useFakeTimers();
    const c = new ClickAgain(1000);
    c.again("a");
    vi.advanceTimersByTime(600);
    c.again("b");
    vi.advanceTimersByTime(600);
    expect(c.armed).toBe("b");
  });
});

describe("file drops", () => {
  afterEach(() => {
    delete window.__TW_HOST__;
    vi.doUnmock("./host/webview");
  });

  it("reports hover and drops, and releases a subscription that arrives late", async () => {
    let send!: (e: any) => void;
    let release!: () => void;
    const unlisten = vi.fn();
    window.__TW_HOST__ = { invoke: async () => null, listen: () => () => {}, fileUrl: (p) => p, dialog: async () => null, platform: "linux" };
    vi.resetModules();
    vi.doMock("./host/webview", () => ({
      onDragDrop: (h: (e: any) => void) => {
        send = h;
        return new Promise((r) => (release = () => r(unlisten)));
      },
    }));
    const { watchFileDrops } = await import("./drops");
    const drops: string[][] = [];
    const hovers: boolean[] = [];
    const stop = watchFileDrops((p) => drops.push(p), (h) => hovers.push(h));
    await vi.waitFor(() => expect(send).toBeDefined());
    send({ type: "enter", paths: ["/a"] });
    send({ type: "over" });
    send({ type: "leave" });
    send({ type: "drop", paths: [] });
    send({ type: "drop", paths: ["/a/x.mrpack"] });
    expect(hovers).toEqual([true, true, false, false, false]);
    expect(drops).toEqual([["/a/x.mrpack"]]);
    stop();
    expect(unlisten).not.toHaveBeenCalled();
    release();
    await vi.waitFor(() => expect(unlisten).toHaveBeenCalledTimes(1));
  });

  it("gives each event to the newest subscription only, and back to the one beneath once it goes", async () => {
    const sends: ((e: any) => void)[] = [];
    window.__TW_HOST__ = { invoke: async () => null, listen: () => () => {}, fileUrl: (p) => p, dialog: async () => null, platform: "linux" };
    vi.resetModules();
    vi.doMock("./host/webview", () => ({
      onDragDrop: async (h: (e: any) => void) => {
        sends.push(h);
        return () => sends.splice(sends.indexOf(h), 1);
      },
    }));
    const { watchFileDrops } = await import("./drops");
    const seen: string[] = [];
    const stopView = watchFileDrops((p) => seen.push(`view ${p}`), (h) => seen.push(`view hover ${h}`));
    const stopDialog = watchFileDrops((p) => seen.push(`dialog ${p}`), (h) => seen.push(`dialog hover ${h}`));
    await vi.waitFor(() => expect(sends).toHaveLength(2));
    // The host hands every event to every listener, as the web view does.
    const send = (e: any) => [...sends].forEach((h) => h(e));
    send({ type: "enter", paths: ["/a.mrpack"] });
    send({ type: "drop", paths: ["/a.mrpack"] });
    expect(seen).toEqual(["dialog hover true", "dialog hover false", "dialog /a.mrpack"]);
    stopDialog();
    send({ type: "drop", paths: ["/b.mrpack"] });
    expect(seen.slice(3)).toEqual(["view hover false", "view /b.mrpack"]);
    stopView();
    vi.doUnmock("./host/webview");
  });
});
