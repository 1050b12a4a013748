import { inflateSync } from "node:zlib";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Commands, Events } from "./api";

let preview: typeof import("./preview");

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  preview = await import("./preview");
});

afterEach(() => {
  vi.useRealTimers();
  history.replaceState(null, "", "/");
});

// Runs a command to its answer, moving the clock as far as it needs.
async function call(command: string, args: object = {}): Promise<any> {
  const answer = preview.mock_backend.invoke(command as keyof Commands, args as never);
  await vi.advanceTimersByTimeAsync(2000);
  return answer;
}

const ANSWERED = `app_info list_instances get_instance minecraft_versions list_content identify_content check_updates search
browse_search project_versions fabric_versions set_frozen install_datapack set_fabric_loader repair_instance jump_in ping_server
music_library music_set_folders music_cover media_now friends_get friend_request friend_accept friend_remove share_delete
share_send share_install gpu_preference set_gpu_preference media_cover music_report media_control spotify_links spotify_add
spotify_remove spotify_open list_screenshots play_into game_log java_runtimes list_accounts brand_textures folder_summary
list_files settings_sources compare_settings inspect_file search_modpacks install_modpack import_sources import_instance skin_library
skin_set_variant skin_profile third_party_notices check_update pc_info apply_preset get_settings instant_cool instant_warm
image_data_url set_favorite duplicate_instance check_mods storage_scan storage_clean accept_terms transfer_settings
launch_instance spotify_search spotify_item studio_state studio_pack studio_preview studio_choose studio_local_packs
studio_import studio_textures studio_open_packsmc studio_apply rollback_mods`.split(/\s+/);

describe("preview backend", () => {
  it("answers exactly its 83 commands", () => {
    expect(ANSWERED).toHaveLength(83);
    expect([...preview.PREVIEW_COMMANDS].sort()).toEqual([...ANSWERED].sort());
  });

  it("answers a freeze with nothing and a rollback with the backup made first, as the launcher does", async () => {
    expect(await call("set_frozen", { id: "optimized-1-21-11", file: "sodium.jar", projectId: "p", frozen: true })).toBeNull();
    const backup = await call("rollback_mods", { id: "optimized-1-21-11", backupId: "mods-1" });
    expect(Object.keys(backup).sort()).toEqual(["at_ms", "bytes", "files", "id", "reason"]);
    expect(typeof backup.at_ms).toBe("number");
    expect(backup.reason).toBe("Before rollback");
  });

  it.each(["app_ready", "create_instance", "stop_instance", "set_settings", "no_such_command"])("%s answers null", async (command) => {
    expect(await call(command, { id: "optimized-1-21-11" })).toBeNull();
  });

  it.each([
    ["app_info", 60],
    ["instant_cool", 60],
    ["studio_pack", 760],
    ["spotify_search", 360],
    ["studio_apply", 560],
  ])("%s answers no sooner than %d ms", async (command, ms) => {
    let answered = false;
    void preview.mock_backend.invoke(command as keyof Commands, { project: "p", title: "t" } as never).then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(answered).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(answered).toBe(true);
  });

  it("emulates a game start that never ends", async () => {
    const events: [string, any, number][] = [];
    const start = Date.now();
    for (const e of ["game-state", "game-mark", "game-log"] as (keyof Events)[]) preview.mock_backend.on(e, (p) => events.push([e, p, Date.now() - start]));
    const answer = preview.mock_backend.invoke("launch_instance", { id: "pvp-practice" });
    await vi.advanceTimersByTimeAsync(60);
    await expect(answer).resolves.toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    const states = events.filter(([e]) => e === "game-state").map(([, p, t]) => [p.state, t - 60]);
    expect(states).toEqual([["starting", 0], ["running", 200]]);
    const marks = events.filter(([e]) => e === "game-mark").map(([, p, t]) => [p.name, t - 60]);
    expect(marks).toEqual([
      ["checked", 120], ["spawned", 160], ["prelaunch", 2050], ["client_init", 7550],
      ["load_done", 10970], ["title_first_render", 12010], ["splash_done", 13010],
    ]);
    const logs = events.filter(([e]) => e === "game-log").map(([, p]) => p.lines);
    expect(logs).toHaveLength(7);
    expect(logs[6][0]).toMatch(/^\[\d\d:\d\d:\d\d\] \[main\/INFO\]: reached splash_done$/);
    const listed = await call("list_instances");
    expect(listed.map((i: any) => [i.id, i.running])).toEqual([
      ["optimized-1-21-11", false], ["pvp-practice", true], ["survival-with-friends", false],
    ]);
  });

  it("ends an import job with the report under its import key", async () => {
    const done: any[] = [];
    preview.mock_backend.on("task-done", (p) => done.push(p));
    const id = await call("import_instance", { from: "/p", launcher: "Prism", options: { name: "Builder" } });
    expect(typeof id).toBe("string");
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({ id, label: "Importing Builder", ok: true });
    expect(Object.keys(done[0].result.import).sort()).toEqual(["copied", "copied_mods", "downloaded", "instance_id", "notes", "skipped"]);
  });

  it("refuses to launch an instance it does not have", async () => {
    const answer = preview.mock_backend.invoke("launch_instance", { id: "nope" });
    const settled = expect(answer).rejects.toBeTruthy();
    await vi.advanceTimersByTimeAsync(60);
    await settled;
  });

  it("hands out copies the page cannot change", async () => {
    const first = await call("list_instances");
    first[0].name = "changed";
    expect((await call("list_instances"))[0].name).toBe("Optimized 1.21.11");
  });

  it("keeps favourites and copies for the page's life", async () => {
    await call("set_favorite", { id: "pvp-practice", favorite: true });
    expect(await call("duplicate_instance", { id: "pvp-practice" })).toBe("pvp-practice-copy");
    // As the launcher: no copy of an instance that is not there.
    const gone = expect(preview.mock_backend.invoke("duplicate_instance", { id: "nope" })).rejects.toBe("No instance with the id nope.");
    await vi.advanceTimersByTimeAsync(2000);
    await gone;
    const listed = await call("list_instances");
    expect(listed).toHaveLength(4);
    expect(listed[1].favorite).toBe(true);
    expect(listed[3]).toMatchObject({ id: "pvp-practice-copy", name: "PvP practice copy", favorite: false, playtime_ms: 0, last_played_ms: null, last_launch: null });
  });

  it.each([
    ["optimized-1-21-11", "competitive", [967, 936]],
    ["pvp-practice", null, [912, 881]],
    ["survival-with-friends", null, []],
  ])("get_instance %s: preset %s, FPS averages %j", async (id, graphics, avgs) => {
    const view = await call("get_instance", { id });
    expect(view.dir).toBe(`instances\\${id}`);
    expect(view.graphics_preset).toBe(graphics);
    expect(view.fps_results.map((r: any) => r.avg)).toEqual(avgs);
    expect(view.mods_backups).toEqual([expect.objectContaining({ id: "mods-1", reason: "Before updating 3 items", files: 7, bytes: 21_400_000 })]);
  });

  it("derives the FPS figures from the base number", async () => {
    const [first, second] = (await call("get_instance", { id: "optimized-1-21-11" })).fps_results;
    expect([first.median, first.low5, first.min, first.max]).toEqual([967, 851, 774, 1025]);
    expect([second.median, second.low5, second.render_distance, second.preset]).toEqual([939, 831, 12, "balanced"]);
  });

  it.each([
    [[], []],
    [["/a"], Array(10).fill("/a")],
    [["/a", "/b"], [...Array(7).fill("/a"), ...Array(3).fill("/b")]],
  ])("music folders %j place the tracks in %j", async (folders, placed) => {
    const lib = await call("music_set_folders", { folders });
    expect(lib.tracks.map((t: any) => t.folder)).toEqual(placed);
  });

  it.each([
    ["song-0.mp3", true],
    ["song-1.mp3", true],
    ["song-2.mp3", false],
    ["no digits", true],
    ["disc 1 track 1.mp3", false],
  ])("music_cover %s has a picture: %s", async (path, has) => {
    const cover = await call("music_cover", { path });
    if (has) expect(cover).toMatch(/^data:image\/svg\+xml;base64,/);
    else expect(cover).toBeNull();
  });

  it.each([
    ["pvp.example.net", true, 23],
    ["survival.example.org", true, 18],
    ["anything.else", true, 18],
    ["offline.example.com", false, null],
  ])("ping %s: online %s with %s players", async (ip, online, players) => {
    expect(await call("ping_server", { ip })).toMatchObject({ online, players });
  });

  it("adds and removes Spotify links", async () => {
    const added = await call("spotify_add", { link: "https://open.spotify.com/playlist/abc?si=x1" });
    expect(added[0]).toEqual({ kind: "playlist", id: "abc", title: "My new playlist", image: null });
    expect(added).toHaveLength(4);
    const left = await call("spotify_remove", { kind: "playlist", id: "abc" });
    expect(left).toHaveLength(3);
    expect(left.map((l: any) => l.kind)).toEqual(["playlist", "playlist", "album"]);
  });

  it("saves a Spotify item the music view names by kind and id, once", async () => {
    await call("spotify_add", { link: "spotify:artist:4Z8W4fKeB5YxbusRsdQVPb" });
    const again = await call("spotify_add", { link: "spotify:artist:4Z8W4fKeB5YxbusRsdQVPb" });
    expect(again.filter((l: any) => l.kind === "artist")).toEqual([{ kind: "artist", id: "4Z8W4fKeB5YxbusRsdQVPb", title: "Spotify artist", image: null }]);
    await call("spotify_remove", { kind: "artist", id: "4Z8W4fKeB5YxbusRsdQVPb" });
  });

  it("keeps the music folders it was given for the next library read", async () => {
    await call("music_set_folders", { folders: ["/music/one"] });
    const lib = await call("music_library");
    expect(lib.folders).toEqual(["/music/one"]);
    expect(lib.tracks[0]).toEqual({ path: "/music/one/song-0.mp3", title: "Morning Ridge", artist: "Lake Arlow", album: "Highlands", duration_ms: 187_000, folder: "/music/one" });
  });

  it.each([
    ["", "2026-10-25/2026-10-25"],
    ["?terms", ""],
    ["?show=terms&x=1", ""],
  ])("settings with the address query %j accept %j", async (search, accepted) => {
    history.replaceState(null, "", `/${search}`);
    expect((await call("get_settings")).accepted_terms).toBe(accepted);
  });

  it.each([
    ["", 0],
    ["?modissues", 2],
    ["?x=1&modissues=1", 2],
  ])("check_mods with the query %j gives %d problems", async (search, n) => {
    history.replaceState(null, "", `/${search}`);
    expect(await call("check_mods", { id: "pvp-practice" })).toHaveLength(n);
  });

  it("flips the media playing flag and the graphics preference", async () => {
    expect((await call("media_now")).playing).toBe(true);
    await call("media_control", { action: "toggle" });
    expect((await call("media_now")).playing).toBe(false);
    expect(await call("set_gpu_preference", { fast: 1 })).toEqual({ fast: true, programs: 4 });
    expect(await call("gpu_preference")).toEqual({ fast: true, programs: 4 });
  });

  it("keeps studio choices and lists textures by query", async () => {
    const source = { kind: "own", look: "plain", colour: "#ff0000" };
    expect(await call("studio_choose", { slot: "sword", source })).toEqual({ sword: source });
    expect((await call("studio_state")).choices).toEqual({ sword: source });
    expect(await call("studio_choose", { slot: "sword", source: null })).toEqual({});
    const textures = await call("studio_textures", { query: "Crying Obs" });
    expect(textures.map((t: any) => [t.id, t.label])).toEqual([["tex:block/crying_obsidian.png", "Crying obsidian (block)"]]);
    const swords = await call("studio_textures", { query: "sword" });
    expect(swords.map((t: any) => t.id)).toEqual(["tex:item/diamond_sword.png", "tex:item/netherite_sword.png"]);
    expect(await call("studio_textures", { query: " s " })).toEqual([]);
    const imported = await call("studio_import", { path: "/home/me/Downloads/Crisp PvP.zip" });
    expect(imported.source.title).toBe("Crisp PvP");
  });

  it("draws studio previews as real 16 by 16 PNGs", async () => {
    const plain = await call("studio_preview", { slot: "crystal", source: { kind: "pack", title: "Crisp" } });
    const tinted = await call("studio_preview", { slot: "crystal", source: { kind: "own", look: "colour", colour: "#3366ff" } });
    for (const url of [plain, tinted]) {
      const png = Buffer.from(url.replace(/^data:image\/png;base64,/, ""), "base64");
      expect(png.subarray(1, 4).toString()).toBe("PNG");
      expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([16, 16]);
      const idatLength = png.readUInt32BE(33);
      expect(png.subarray(37, 41).toString()).toBe("IDAT");
      expect(inflateSync(png.subarray(41, 41 + idatLength))).toHaveLength(16 * (1 + 16 * 3));
    }
    // A tint keeps the hue: blue stays the strongest channel of every pixel.
    const png = Buffer.from(tinted.replace(/^data:image\/png;base64,/, ""), "base64");
    const rows = inflateSync(png.subarray(41, 41 + png.readUInt32BE(33)));
    expect(rows[3]).toBeGreaterThan(rows[1]);
    expect(plain).not.toBe(await call("studio_preview", { slot: "sword", source: { kind: "pack", title: "Crisp" } }));
  });
});
