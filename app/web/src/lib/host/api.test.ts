import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Host } from "./host";

// Every command of the native side: method, command name, the argument names
// in the order the method takes them, and the values sent when left out.
type Row = [method: string, command: string, args: string[], defaults?: Record<string, unknown>];

const COMMANDS: Row[] = [
  ["ready", "app_ready", []],
  ["appInfo", "app_info", []],
  ["listJobs", "list_jobs", []],
  ["brandTextures", "brand_textures", []],
  ["listInstances", "list_instances", []],
  ["getInstance", "get_instance", ["id"]],
  ["minecraftVersions", "minecraft_versions", []],
  ["createInstance", "create_instance", ["req"]],
  ["deleteInstance", "delete_instance", ["id"]],
  ["updateInstance", "update_instance", ["id", "patch"]],
  ["setSynced", "set_synced", ["id", "kind", "on"]],
  ["repairInstance", "repair_instance", ["id"]],
  ["listContent", "list_content", ["id"]],
  ["identifyContent", "identify_content", ["id"]],
  ["setContentEnabled", "set_content_enabled", ["id", "kind", "file", "enabled"]],
  ["removeContent", "remove_content", ["id", "kind", "file"]],
  ["checkUpdates", "check_updates", ["id"]],
  ["applyUpdates", "apply_updates", ["id", "files"]],
  ["search", "search", ["query", "kind", "minecraft", "sort", "offset"]],
  ["jumpIn", "jump_in", []],
  ["pingServer", "ping_server", ["ip"]],
  ["playInto", "play_into", ["id", "server", "world"], { server: null, world: null }],
  ["listScreenshots", "list_screenshots", []],
  ["studioState", "studio_state", []],
  ["studioPack", "studio_pack", ["project", "title"]],
  ["studioPreview", "studio_preview", ["slot", "source"]],
  ["studioChoose", "studio_choose", ["slot", "source"], { source: null }],
  ["studioApply", "studio_apply", ["id"]],
  ["studioLocalPacks", "studio_local_packs", []],
  ["studioTextures", "studio_textures", ["query"]],
  ["studioImport", "studio_import", ["path"]],
  ["studioOpenPacksmc", "studio_open_packsmc", []],
  ["browseSearch", "browse_search", ["query", "kind", "minecraft", "sort", "offset"]],
  ["projectVersions", "project_versions", ["projectId", "kind", "minecraft"]],
  ["installDatapack", "install_datapack", ["id", "projectId", "title", "world", "versionId"], { versionId: null }],
  ["installProject", "install_project", ["id", "projectId", "title", "kind", "versionId"], { versionId: null }],
  ["launch", "launch_instance", ["id"]],
  ["stop", "stop_instance", ["id"]],
  ["gameLog", "game_log", ["id"]],
  ["javaRuntimes", "java_runtimes", []],
  ["installJava", "install_java", ["major"]],
  ["listAccounts", "list_accounts", []],
  ["addAccount", "add_account", []],
  ["setActiveAccount", "set_active_account", ["uuid"], { uuid: null }],
  ["removeAccount", "remove_account", ["uuid"]],
  ["getSettings", "get_settings", []],
  ["setSettings", "set_settings", ["settings"]],
  ["instantCool", "instant_cool", []],
  ["instantWarm", "instant_warm", []],
  ["openFolder", "open_folder", ["id", "sub"], { id: null, sub: null }],
  ["folderSummary", "folder_summary", ["id"]],
  ["listFiles", "list_files", ["id", "folder"]],
  ["revealFile", "reveal_file", ["id", "folder", "name"], { name: null }],
  ["recycleFile", "recycle_file", ["id", "folder", "name"]],
  ["addFiles", "add_files", ["id", "paths"]],
  ["setInstanceIcon", "set_instance_icon", ["id", "path"], { path: null }],
  ["setFavorite", "set_favorite", ["id", "favorite"]],
  ["duplicateInstance", "duplicate_instance", ["id"]],
  ["updateAll", "update_all", ["id", "files"]],
  ["rollbackMods", "rollback_mods", ["id", "backupId"]],
  ["fabricVersions", "fabric_versions", ["id"]],
  ["setFabricLoader", "set_fabric_loader", ["id", "version"]],
  ["setFrozen", "set_frozen", ["id", "file", "projectId", "frozen"]],
  ["exportInstance", "export_instance", ["id", "options", "path"]],
  ["importSources", "import_sources", []],
  ["inspectImport", "inspect_import", ["path"]],
  ["importInstance", "import_instance", ["from", "launcher", "options"]],
  ["inspectFile", "inspect_file", ["path"]],
  ["searchModpacks", "search_modpacks", ["query", "offset"], { offset: 0 }],
  ["installModpack", "install_modpack", ["projectId", "title"]],
  ["applyPreset", "apply_preset", ["id", "preset"]],
  ["pcInfo", "pc_info", []],
  ["friendsGet", "friends_get", []],
  ["friendRequest", "friend_request", ["name"]],
  ["friendAccept", "friend_accept", ["uuid"]],
  ["friendRemove", "friend_remove", ["uuid"]],
  ["shareDelete", "share_delete", ["id"]],
  ["shareSend", "share_send", ["to", "id", "what"]],
  ["shareInstall", "share_install", ["share", "instance"], { instance: null }],
  ["gpuPreference", "gpu_preference", []],
  ["setGpuPreference", "set_gpu_preference", ["fast"]],
  ["settingsSources", "settings_sources", ["id"]],
  ["compareSettings", "compare_settings", ["id", "path", "launcher"]],
  ["copySettings", "copy_settings", ["id", "path", "keys"]],
  ["checkMods", "check_mods", ["id"]],
  ["storageScan", "storage_scan", []],
  ["storageClean", "storage_clean", ["groups"]],
  ["acceptTerms", "accept_terms", ["version"]],
  ["transferSettings", "transfer_settings", ["id", "fromId", "fromPath", "parts"]],
  ["runFpsBench", "run_fps_bench", ["id"]],
  ["deleteFpsResult", "delete_fps_result", ["id", "atMs"]],
  ["openCrashReport", "open_crash_report", ["id"]],
  ["dismissCrash", "dismiss_crash", ["id"]],
  ["disableModAndRetry", "disable_mod_and_retry", ["id", "file"]],
  ["skinProfile", "skin_profile", []],
  ["skinLibrary", "skin_library", []],
  ["skinAdd", "skin_add", ["path", "name", "variant"]],
  ["skinUse", "skin_use", ["id", "variant"]],
  ["skinReset", "skin_reset", []],
  ["skinSetVariant", "skin_set_variant", ["variant"]],
  ["skinRemove", "skin_remove", ["id"]],
  ["skinImage", "skin_image", ["kind", "id"]],
  ["officialCape", "official_cape", ["capeId"], { capeId: null }],
  ["capeSave", "cape_save", ["dataUrl", "name", "frameMs"], { frameMs: null }],
  ["imageDataUrl", "image_data_url", ["path"]],
  ["capeSetActive", "cape_set_active", ["id"], { id: null }],
  ["capeRemove", "cape_remove", ["id"]],
  ["checkUpdate", "check_update", []],
  ["installUpdate", "install_update", ["tag"], { tag: null }],
  ["listReleases", "list_releases", []],
  ["thirdPartyNotices", "third_party_notices", []],
  ["musicLibrary", "music_library", []],
  ["musicSetFolders", "music_set_folders", ["folders"]],
  ["musicCover", "music_cover", ["path", "size"], { size: null }],
  ["musicOpenFolder", "music_open_folder", ["path"]],
  ["musicReport", "music_report", ["player", "prefs"], { player: null, prefs: null }],
  ["mediaNow", "media_now", []],
  ["mediaWatching", "media_watching", []],
  ["mediaCover", "media_cover", []],
  ["mediaControl", "media_control", ["action", "positionMs"], { positionMs: null }],
  ["spotifyLinks", "spotify_links", []],
  ["spotifyAdd", "spotify_add", ["link"]],
  ["spotifyRemove", "spotify_remove", ["kind", "id"]],
  ["spotifyOpen", "spotify_open", ["kind", "id"]],
  ["spotifySearch", "spotify_search", ["query"]],
  ["spotifyItem", "spotify_item", ["kind", "id"]],
];

let invoke: ReturnType<typeof vi.fn<Host["invoke"]>>;
let api: Record<string, (...args: unknown[]) => Promise<unknown>>;

beforeEach(async () => {
  invoke = vi.fn<Host["invoke"]>(async () => "answer");
  const host: Host = {
    invoke,
    listen: () => () => {},
    fileUrl: (p) => p,
    dialog: async () => null,
    platform: "linux",
  };
  window.__TW_HOST__ = host;
  vi.resetModules();
  api = (await import("./api")).api as unknown as typeof api;
  return () => {
    delete window.__TW_HOST__;
  };
});

// The one argument object a call sent, checked as the host would serialise it.
function sent(): { command: string; args: Record<string, unknown>; json: string } {
  expect(invoke).toHaveBeenCalledTimes(1);
  const [command, args] = invoke.mock.calls[0] as [string, Record<string, unknown>];
  return { command, args, json: JSON.stringify(args) };
}

describe("api", () => {
  it("has exactly one method per command", () => {
    expect(COMMANDS).toHaveLength(126);
    expect(Object.keys(api).sort()).toEqual(COMMANDS.map(([m]) => m).sort());
  });

  it.each(COMMANDS)("%s sends %s with its arguments by name, in order", async (method, command, names) => {
    const values = names.map((name, i) => `${method}.${name}#${i}`);
    await expect(api[method](...values)).resolves.toBe("answer");
    const call = sent();
    expect(call.command).toBe(command);
    expect(Object.keys(call.args)).toEqual(names);
    expect(call.args).toStrictEqual(Object.fromEntries(names.map((n, i) => [n, values[i]])));
  });

  const withDefaults = COMMANDS.filter(([, , , defaults]) => defaults).flatMap(([method, command, names, defaults]) => {
    const required = names.findIndex((n) => n in defaults!);
    // Every way of leaving out trailing arguments that all have a default.
    return names.slice(required).map((_, k) => [method, command, names, defaults!, required + k] as const);
  });

  it.each(withDefaults)("%s (%s) fills left-out arguments with their defaults", async (method, _command, names, defaults, given) => {
    const values = names.slice(0, given).map((n) => `given-${n}`);
    await api[method](...values);
    const { args, json } = sent();
    expect(Object.keys(args)).toEqual(names);
    for (const [i, name] of names.entries()) {
      expect(args[name]).toStrictEqual(i < given ? values[i] : defaults[name]);
    }
    // A default of null must reach the host as null, not vanish as undefined.
    for (const name of names.slice(given)) expect(json).toContain(`"${name}":${JSON.stringify(defaults[name])}`);
  });

  it("passes values of every JSON kind through as given", async () => {
    const patch = { name: "<b>x</b>", memory_mb: 4096, tags: ["a", null], nested: { on: false } };
    await api.updateInstance("inst-1", patch);
    expect(sent().args).toStrictEqual({ id: "inst-1", patch });
  });

  it("builds a fresh argument object for every call", async () => {
    await api.getInstance("a");
    await api.getInstance("b");
    const [first, second] = invoke.mock.calls.map((c) => c[1]);
    expect(first).not.toBe(second);
    expect(first).toStrictEqual({ id: "a" });
  });
});
