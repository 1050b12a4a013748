// Stands in for the native side when the page runs in an ordinary browser:
// sample answers from memory, an emulated game start, and a few changes that
// last while the page lives. Nothing is stored and nothing touches the disk.
import { TERMS_VERSION } from "../legal/version";
import { DEFAULT_SETTINGS } from "../settings";
import type { Commands, Events } from "./api";
import type { ImportDone, ImportInspection, InstanceView, Job, SpotifyLink, StudioSource, StudioSourceInput } from "./records";
import { generatedCover, generatedPicture } from "./pictures";
import {
  APP_INFO,
  CONTENT,
  HITS,
  ICONS,
  JAVA_PATH,
  LOADED_AT,
  MUSIC_FOLDERS,
  SAMPLE_MARKS,
  SERVERS,
  STUDIO_THINGS,
  TEXTURE_NAMES,
  TRACKS,
  fpsResults,
  hoursAgo,
  sampleInstances,
} from "./preview-data";

type Handler = (payload: never) => void;

const listeners = new Map<string, Handler[]>();

export const ANSWER_DELAY_MS = 60;

const copy = <T>(value: T): T => structuredClone(value);
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const query = () => (typeof location === "undefined" ? "" : location.search);
const queryHas = (key: string) => new URLSearchParams(query()).has(key);

const state = {
  instances: sampleInstances(),
  musicFolders: [...MUSIC_FOLDERS],
  mediaPlaying: true,
  fastGraphics: false,
  spotify: [
    { kind: "playlist", id: "37i9dQZF1DX0000001", title: "Mining mix", image: null },
    { kind: "playlist", id: "37i9dQZF1DX0000002", title: "PvP focus", image: null },
    { kind: "album", id: "4aawyAB9vmqN3uQ7FjRGTy", title: "Highlands", image: null },
  ] as SpotifyLink[],
  studioChoices: {} as Record<string, StudioSource>,
  jobs: 0,
};

function emit<E extends keyof Events>(event: E, payload: Events[E]): void {
  for (const handler of listeners.get(event) ?? []) (handler as (payload: Events[E]) => void)(payload);
}

function timeOfDay(): string {
  return new Date().toTimeString().slice(0, 8);
}

function startGame(id: string): void {
  const instance = state.instances.find((i) => i.id === id);
  if (!instance) throw `No instance with the id ${id}.`;
  instance.running = true;
  const marks: [string, number][] = [];
  instance.run_marks = marks;
  emit("game-state", { id, state: "starting", code: null, error: null });
  setTimeout(() => emit("game-state", { id, state: "running", code: null, error: null }), 200);
  for (const [name, ms] of SAMPLE_MARKS) {
    setTimeout(() => {
      marks.push([name, ms]);
      emit("game-mark", { id, name, ms });
      emit("game-log", { id, lines: [`[${timeOfDay()}] [main/INFO]: reached ${name}`] });
    }, ms);
  }
}

// The folder list lasts while the page lives, as the launcher's settings do.
function musicLibrary(folders: string[] | undefined) {
  if (folders) state.musicFolders = [...folders];
  const list = state.musicFolders;
  const tracks = list.length
    ? TRACKS.map(([title, artist, album, seconds], i) => {
        const folder = list.length < 2 || i < 7 ? list[0] : list[1];
        return { path: `${folder}/song-${i}.mp3`, title, artist, album, duration_ms: seconds * 1000, folder };
      })
    : [];
  return { folders: list, tracks };
}

function getInstance(id: string): InstanceView {
  const index = state.instances.findIndex((i) => i.id === id);
  if (index < 0) throw `No instance with the id ${id}.`;
  const instance = state.instances[index];
  return {
    ...copy(instance),
    java_version: "21.0.12.1",
    fast_java: false,
    java_path: JAVA_PATH,
    dir: `instances\\${id}`,
    graphics_preset: index === 0 ? "competitive" : null,
    fps_results: index === 0 ? fpsResults(967) : index === 1 ? fpsResults(912) : [],
    mods_backups: [{ id: "mods-1", at_ms: hoursAgo(30), reason: "Before updating 3 items", files: 7, bytes: 21_400_000 }],
  };
}

function duplicate(id: string): string {
  const source = state.instances.find((i) => i.id === id);
  if (!source) throw `No instance with the id ${id}.`;
  const twin = {
    ...copy(source),
    id: `${source.id}-copy`,
    name: `${source.name} copy`,
    favorite: false,
    playtime_ms: 0,
    last_played_ms: null,
    last_launch: null,
    created_ms: Date.now(),
    running: false,
    run_marks: null,
  };
  state.instances.push(twin);
  return twin.id;
}

// Kept as the launcher writes it back: an own look without a colour has null.
function storedSource(source: StudioSourceInput): StudioSource {
  return source.kind === "own" ? { ...source, colour: source.colour ?? null } : source;
}

const searchAnswer = () => ({ hits: copy(HITS), offset: 0, limit: 20, total_hits: 4127 });

// Each answer has the launcher's own type for its command (api.ts), so an
// answer that drifts from the launcher's fails to compile.
type Answers = { [C in keyof Commands]?: (args: Commands[C]["args"]) => Commands[C]["result"] | Promise<Commands[C]["result"]> };

// A job id as the launcher answers it, naming the job's result.
function jobId<R>(id: string): Job<R> {
  return id as Job<R>;
}

const ANSWERS: Answers = {
  app_info: () => copy(APP_INFO),
  list_instances: () => copy(state.instances),
  get_instance: ({ id }) => getInstance(id),
  minecraft_versions: () => ["26.3", "26.2", "26.1.2", "26.1.1", "26.1", "1.21.11"].map((id) => ({ id, release_time: "" })),
  list_content: () => copy(CONTENT),
  identify_content: () => 0,
  check_updates: () => [{ kind: "mod", file: "sodium-0.6.13.jar", title: "Sodium", current: "0.6.13", latest: "0.6.14" }],
  search: searchAnswer,
  browse_search: searchAnswer,
  project_versions: () => [
    { id: "v3", version_number: "2.4.0", version_type: "release", date_published: new Date(hoursAgo(20)).toISOString() },
    { id: "v2", version_number: "2.4.0-beta.2", version_type: "beta", date_published: new Date(hoursAgo(200)).toISOString() },
    { id: "v1", version_number: "2.3.1", version_type: "release", date_published: new Date(hoursAgo(900)).toISOString() },
  ],
  fabric_versions: () => ["0.19.5", "0.19.4-beta.1", "0.19.3", "0.18.9", "0.18.8"].map((version, i) => ({ version, stable: i === 0 || !version.includes("beta") })),
  // As the launcher: a freeze answers nothing, a rollback the backup it made first.
  set_frozen: () => null,
  rollback_mods: () => ({ id: `mods-${Date.now()}`, at_ms: Date.now(), reason: "Before rollback", files: 7, bytes: 21_400_000 }),
  install_datapack: () => jobId("task-mock"),
  set_fabric_loader: () => jobId("task-mock"),
  repair_instance: () => jobId("task-mock"),
  install_modpack: () => jobId("task-mock"),
  share_install: () => jobId("task-1"),
  jump_in: () => ({
    servers: SERVERS.map((s, i) => ({
      instance_id: state.instances[i % 2].id,
      instance_name: state.instances[i % 2].name,
      name: s.name,
      ip: s.ip,
      icon: null,
      last_ms: s.last === null ? null : hoursAgo(s.last),
    })),
    worlds: [
      { instance_id: "optimized-1-21-11", instance_name: "Optimized 1.21.11", folder: "New World", name: "New World", last_ms: hoursAgo(3), icon_path: null },
      { instance_id: "pvp-practice", instance_name: "PvP practice", folder: "Arena", name: "§6Golden §rArena", last_ms: hoursAgo(27), icon_path: null },
    ],
  }),
  ping_server: ({ ip }) =>
    ip === SERVERS[2].ip
      ? { online: false, players: null, max_players: null, motd: "", version: "", latency_ms: null, favicon: null }
      : { online: true, players: ip === SERVERS[0].ip ? 23 : 18, max_players: 500, motd: "A sample server of the preview", version: "1.21.11", latency_ms: 40, favicon: null },
  music_library: () => musicLibrary(undefined),
  music_set_folders: ({ folders }) => musicLibrary(folders),
  music_cover: ({ path }) => generatedCover(String(path ?? "")),
  media_now: () => ({
    app: "Spotify",
    title: "Morning Ridge",
    artist: "Lake Arlow",
    album: "Highlands",
    playing: state.mediaPlaying,
    position_ms: 74_000 + (Date.now() % 60_000),
    duration_ms: 200_000,
    can_seek: true,
    can_next: true,
    can_previous: true,
  }),
  media_control: ({ action }) => {
    if (action === "toggle") state.mediaPlaying = !state.mediaPlaying;
    return null;
  },
  media_cover: () => null,
  music_report: () => null,
  spotify_open: () => null,
  friend_accept: () => null,
  friend_remove: () => null,
  share_delete: () => null,
  play_into: () => null,
  instant_cool: () => null,
  instant_warm: () => null,
  accept_terms: () => null,
  studio_open_packsmc: () => null,
  friends_get: () => {
    const s = (h: number) => Math.floor(hoursAgo(h) / 1000);
    return {
      connected: true,
      friends: [
        { uuid: "3f2a9c1e5b7d4e8fa0c1b2d3e4f50617", name: "Brisk_Otter", online: true, lastSeen: s(0), since: s(400), skin: null },
        { uuid: "a1b2c3d4e5f60718293a4b5c6d7e8f90", name: "Lanternfish", online: false, lastSeen: s(5), since: s(90), skin: null },
      ],
      incoming: [{ uuid: "0f1e2d3c4b5a69788796a5b4c3d2e1f0", name: "Quartz_Fox", created: s(1), skin: null }],
      outgoing: [{ uuid: "9a8b7c6d5e4f30211203f4e5d6c7b8a9", name: "Mossy_Step", created: s(8), skin: null }],
      shares: [
        {
          id: "sh8K2mQ4xZ",
          from: "3f2a9c1e5b7d4e8fa0c1b2d3e4f50617",
          fromName: "Brisk_Otter",
          kind: "modpack",
          title: "Brisk's SMP pack",
          payload: { minecraft: "1.21.11", mods: Array.from({ length: 24 }, (_, i) => ({ project: `proj${i}`, version: `ver${i}` })), packs: [] },
          created: s(2),
        },
        { id: "sh3Lp9Wc1B", from: "a1b2c3d4e5f60718293a4b5c6d7e8f90", fromName: "Lanternfish", kind: "pack", title: "Clear Glass", payload: { project: "clear-glass", version: "Ab12Cd34" }, created: s(20) },
      ],
    };
  },
  friend_request: ({ name }) => ({ status: "sent", name: String(name) }),
  share_send: () => ({ id: "shN3wS4mpl", leftOut: [] }),
  gpu_preference: () => ({ fast: state.fastGraphics, programs: 4 }),
  set_gpu_preference: ({ fast }) => {
    state.fastGraphics = !!fast;
    return { fast: state.fastGraphics, programs: 4 };
  },
  spotify_links: () => copy(state.spotify),
  spotify_add: ({ link }) => {
    // "spotify:{kind}:{id}" as the music view sends it, or a shared address.
    const text = String(link ?? "");
    const [kind, id] = text.startsWith("spotify:") ? text.split(":").slice(1) : ["playlist", (text.split("/").pop() ?? "").split("?")[0]];
    state.spotify = state.spotify.filter((l) => !(l.kind === kind && l.id === id));
    state.spotify.unshift({ kind, id, title: kind === "playlist" ? "My new playlist" : `Spotify ${kind}`, image: null });
    return copy(state.spotify);
  },
  spotify_remove: ({ kind, id }) => {
    state.spotify = state.spotify.filter((l) => !(l.kind === kind && l.id === id));
    return copy(state.spotify);
  },
  list_screenshots: () =>
    [0, 2, 4, 6, 8].map((h, i) => ({
      instance_id: "optimized-1-21-11",
      instance_name: "Optimized 1.21.11",
      file: `2026-12-0${i + 1}_20.1${i}.0${i}.png`,
      path: "",
      modified_ms: hoursAgo(h),
      size: 2_400_000,
    })),
  game_log: () => [
    "[12:00:01] [main/INFO]: Loading Minecraft 1.21.11 with Fabric Loader 0.19.5",
    "[12:00:04] [main/INFO]: Loading 7 mods",
    "[12:00:12] [Render thread/INFO]: Setting user: Steve",
  ],
  java_runtimes: () => [{ version: "21.0.12.1", major: 21, path: JAVA_PATH }],
  list_accounts: () => [
    { uuid: "5e1d0c2b3a4948578f6e7d8c9b0a1f2e", name: "Steve", skin_url: null, active: true },
    { uuid: "6f2e1d3c4b5a49688a7b6c5d4e3f2a1b", name: "Alex_Builds", skin_url: null, active: false },
  ],
  brand_textures: () => ({}),
  folder_summary: () =>
    (
      [
      ["mods", "Mods", 7, 4_978_000],
      ["resourcepacks", "Resource packs", 1, 410_000],
      ["shaderpacks", "Shader packs", 0, 0],
      ["saves", "Worlds", 3, 184_000_000],
      ["config", "Config", 14, 92_000],
      ["screenshots", "Screenshots", 5, 12_000_000],
      ["logs", "Logs", 9, 3_100_000],
      ["crash-reports", "Crash reports", 1, 24_000],
      ] as [string, string, number, number][]
    ).map(([name, label, count, bytes]) => ({ name, label, count, bytes })),
  list_files: ({ folder }) =>
    folder === "saves"
      ? [
          { name: "New World", is_dir: true, size: 96_000_000, modified_ms: hoursAgo(3) },
          { name: "Arena", is_dir: true, size: 41_000_000, modified_ms: hoursAgo(27) },
          { name: "Creative test", is_dir: true, size: 47_000_000, modified_ms: hoursAgo(120) },
        ]
      : CONTENT.map((c) => ({ name: c.file, is_dir: false, size: c.size, modified_ms: hoursAgo(40) })),
  settings_sources: () => [
    { label: "PvP practice", launcher: "Tarnwick", path: `${APP_INFO.data_dir}\\instances\\card-2` },
    { label: "Official launcher profile", launcher: "Minecraft Launcher", path: "C:\\Users\\sample\\AppData\\Roaming\\.minecraft" },
  ],
  compare_settings: () => ({
    rows: [
      ["renderDistance", "Render distance", "8", "12", "different"],
      ["guiScale", "GUI scale", "2", "2", "same"],
      ["fov", "Field of view", "0.5", "0.6", "different"],
      ["key_key.sprint", "Sprint key", "key.keyboard.left.control", "key.keyboard.left.control", "same"],
      ["sodium.quality", "Sodium quality", "fast", "", "missing-theirs"],
      ["maxFps", "Max frame rate", "260", "120", "different"],
    ].map(([key, label, ours, theirs, status]) => ({ key, label, ours, theirs, status })),
    notes: ["The other profile has no Sodium settings."],
  }),
  inspect_file: ({ path }) => ({
    launcher: "CurseForge pack",
    kind: "curseforge",
    name: "Sample Adventure Pack",
    path,
    minecraft: "1.21.11",
    loader: "fabric",
    mods: 4,
    resourcepacks: 1,
    shaderpacks: 0,
    worlds: [],
    has_options: true,
    has_servers: false,
    has_config: true,
    schematics: 0,
    notes: ["Mods are looked up on Modrinth; those not found are left out."],
  }),
  search_modpacks: () => ({
    offset: 0,
    limit: 20,
    total_hits: 2,
    hits: [
      { ...copy(HITS[0]), project_id: "pack0", slug: "fabulously-quick", title: "Fabulously Quick", description: "A fast pack for everyday play.", project_type: "modpack" },
      { ...copy(HITS[1]), project_id: "pack1", slug: "cosy-survival", title: "Cosy Survival", description: "Quality-of-life mods for survival.", project_type: "modpack" },
    ],
  }),
  import_sources: () =>
    (
      [
      ["Official launcher", "C:\\Users\\sample\\AppData\\Roaming\\.minecraft", "Latest release", 12, []],
      ["MultiMC", "C:\\Games\\MultiMC\\instances\\Skyblock", "Skyblock", 31, ["Forge mods are left out."]],
      ["Prism", "C:\\Users\\sample\\AppData\\Roaming\\PrismLauncher\\instances\\Builder", "Builder", 5, []],
      ] as [string, string, string, number, string[]][]
    ).map(([launcher, path, name, mods, notes]): ImportInspection => ({
      launcher,
      kind: "folder",
      name,
      path,
      minecraft: "1.21.11",
      loader: "fabric",
      mods,
      resourcepacks: 1,
      shaderpacks: 0,
      worlds: [],
      has_options: true,
      has_servers: true,
      has_config: true,
      schematics: 0,
      notes,
    })),
  // Answers a job id at once and ends the job with the import's report.
  import_instance: ({ options }) => {
    const id = jobId<ImportDone>(`task-preview-import-${++state.jobs}`);
    const label = `Importing ${options?.name ?? ""}`;
    setTimeout(() => emit("task-progress", { id, label, stage: "Copying files", done: 1, failed: 0, total: 2, bytes: 0 }), 300);
    setTimeout(
      () =>
        emit("task-done", {
          id,
          label,
          ok: true,
          result: {
            import: {
              instance_id: "optimized-1-21-11",
              downloaded: ["sodium-fabric-0.6.13.jar", "lithium-fabric-0.15.1.jar"],
              copied_mods: ["own-tweaks-1.0.jar"],
              copied: ["options.txt", "servers.dat"],
              skipped: [],
              notes: [],
            },
            instance_id: "optimized-1-21-11",
          },
        }),
      1200,
    );
    return id;
  },
  skin_library: () => ({ skins: [], capes: [], active_cape: null }),
  skin_profile: () => ({ id: "5e1d0c2b3a4948578f6e7d8c9b0a1f2e", name: "Steve", skins: [], capes: [] }),
  skin_set_variant: () => ({ id: "5e1d0c2b3a4948578f6e7d8c9b0a1f2e", name: "Steve", skins: [], capes: [] }),
  third_party_notices: () => "Tarnwick Client\n\n=== Components ===\nSvelte (MIT)\nGeologica font (OFL-1.1)\n",
  check_update: () => ({ current: "0.1.0", version: null, notes: null, channel: "stable" }),
  pc_info: () => ({
    ram_gb: 8,
    threads: 4,
    gpus: ["Intel UHD Graphics 620"],
    discrete_gpu: false,
    low_end: true,
    reason: "8 GB of memory, 4 CPU threads, built-in graphics",
  }),
  apply_preset: ({ preset }) => ({
    preset,
    applied: [["renderDistance", "8"], ["particles", "2"], ["renderClouds", "\"false\""], ["entityShadows", "false"]],
    skipped: [["sodium.quality", "fast"]],
  }),
  get_settings: () => ({
    ...DEFAULT_SETTINGS,
    offline_name: "Steve",
    accepted_terms: /terms/.test(query()) ? "" : TERMS_VERSION,
    instant_play_checked: true,
    music_folders: [...state.musicFolders],
    spotify_links: copy(state.spotify),
  }),
  image_data_url: () => "",
  set_favorite: ({ id, favorite }) => {
    const instance = state.instances.find((i) => i.id === id);
    if (instance) instance.favorite = !!favorite;
    return null;
  },
  duplicate_instance: ({ id }) => duplicate(id),
  check_mods: () =>
    queryHas("modissues")
      ? [
          { kind: "breaks", message: "Sample Tweaks does not work together with Sodium 0.6.", files: ["sample-tweaks-2.1.0.jar", "sodium-0.6.13.jar"] },
          { kind: "minecraft", message: "Zoomify 2.9 needs Minecraft 1.21.4.", files: ["zoomify-2.9.jar"] },
        ]
      : [],
  storage_scan: () => ({
    total_bytes: 1_715_000_000,
    note: null,
    groups: ([
      ["versions", "Game versions", "3 versions no instance uses", 612_000_000, 9],
      ["libraries", "Libraries", "Files no version needs", 388_000_000, 214],
      ["assets", "Assets", "Sounds and languages of removed versions", 421_000_000, 3_120],
      ["java", "Java runtimes", "Java 17, not needed by any instance", 274_000_000, 1],
      ["logs", "Old logs", "Logs older than 30 days", 20_000_000, 88],
    ] as [string, string, string, number, number][]).map(([id, label, detail, bytes, files]) => ({ id, label, detail, bytes, files })),
  }),
  storage_clean: () => 274_000_000,
  transfer_settings: () => ({ copied: ["Key binds", "Mod settings"], missing: [], backup: null }),
  launch_instance: ({ id }) => {
    startGame(id);
    return null;
  },
  spotify_search: async () => {
    await wait(300);
    return {
      tracks: [
        { id: "t1", name: "Morning Ridge", artists: "Lake Arlow", artist: { id: "ar1", name: "Lake Arlow" }, album: "Highlands", albumId: "al1", image: null, duration_ms: 187_000 },
        { id: "t2", name: "Quiet Mines", artists: "Lake Arlow", artist: { id: "ar1", name: "Lake Arlow" }, album: "Highlands", albumId: "al1", image: null, duration_ms: 214_000 },
      ],
      albums: [{ id: "al1", name: "Highlands", artists: "Lake Arlow", image: null, year: "2025", type: "album" }],
      artists: [
        { id: "ar1", name: "Lake Arlow", image: null },
        { id: "ar2", name: "The Tallows", image: null },
      ],
      playlists: [{ id: "pl1", name: "Mining mix", owner: "Brisk_Otter", image: null }],
    };
  },
  spotify_item: async ({ kind, id }) => {
    await wait(250);
    if (kind === "album")
      return {
        id,
        name: "Highlands",
        artists: "Lake Arlow",
        artist: { id: "ar1", name: "Lake Arlow" },
        image: null,
        cover: null,
        year: "2025",
        type: "album",
        tracks: TRACKS.slice(0, 3).map(([name, artist, , seconds], i) => ({
          id: `t${i + 1}`,
          name,
          artists: artist,
          album: "Highlands",
          albumId: "al1",
          image: null,
          duration_ms: seconds * 1000,
        })),
      };
    if (kind === "artist")
      return { id, name: "Lake Arlow", image: null, cover: null, genres: ["ambient"], followers: 12_400, albums: [{ id: "al1", name: "Highlands", artists: "Lake Arlow", image: null, year: "2025", type: "album" }] };
    return { id, name: "Mining mix", owner: "Brisk_Otter", description: "Calm music for long digs.", image: null, cover: null, tracks: [] };
  },
  studio_state: () => ({
    slots: STUDIO_THINGS.map(([id, label, looks, group]) => ({ id, label, looks, group })),
    choices: copy(state.studioChoices),
  }),
  studio_pack: async ({ project, title }) => {
    await wait(700);
    return { source: { kind: "pack", project, title, file: "a".repeat(40) }, slots: ["crystal", "totem", "sword", "fire"] };
  },
  studio_import: async ({ path }) => {
    await wait(400);
    const file = String(path ?? "").split(/[/\\]/).pop() ?? "";
    return { source: { kind: "pack", project: "local", title: file.replace(/\.zip$/, ""), file: "b".repeat(40) }, slots: ["crystal", "sword", "glowstone"] };
  },
  studio_preview: ({ slot, source }) => {
    const seed = `${slot}${source?.kind === "pack" ? (source?.title ?? "") : (source?.look ?? "")}`;
    return generatedPicture(seed, source?.kind === "own" ? source?.colour : null);
  },
  studio_choose: ({ slot, source }) => {
    if (source) state.studioChoices = { ...state.studioChoices, [slot]: storedSource(source) };
    else {
      const { [slot]: _gone, ...rest } = state.studioChoices;
      state.studioChoices = rest;
    }
    return copy(state.studioChoices);
  },
  studio_local_packs: () => [
    { path: "/home/sample/Downloads/Crisp PvP.zip", name: "Crisp PvP", place: "Downloads", modified_ms: hoursAgo(6) },
    { path: "/home/sample/.minecraft/resourcepacks/Faithful.zip", name: "Faithful", place: ".minecraft", modified_ms: hoursAgo(300) },
  ],
  studio_textures: ({ query: q }) => {
    const needle = String(q ?? "").trim().toLowerCase().replace(/ /g, "_");
    if (needle.length < 2) return [];
    return TEXTURE_NAMES.filter((n) => n.includes(needle)).map((name) => {
      const kind = name.includes("sword") ? "item" : "block";
      const words = name.replace(/_/g, " ");
      return { id: `tex:${kind}/${name}.png`, label: `${words.charAt(0).toUpperCase()}${words.slice(1)} (${kind})`, src: generatedPicture(name) };
    });
  },
  studio_apply: async () => {
    await wait(500);
    return null;
  },
};

export const PREVIEW_COMMANDS: readonly string[] = Object.keys(ANSWERS);

export const mock_backend = {
  on<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): void {
    const list = listeners.get(event);
    if (list) list.push(handler);
    else listeners.set(event, [handler]);
  },

  // A command the preview does not emulate answers null.
  async invoke<C extends keyof Commands>(command: C, args: Commands[C]["args"]): Promise<Commands[C]["result"]> {
    await wait(ANSWER_DELAY_MS);
    const answer = ANSWERS[command] as ((args: Commands[C]["args"]) => Commands[C]["result"] | Promise<Commands[C]["result"]>) | undefined;
    return answer ? answer(args) : (null as Commands[C]["result"]);
  },
};

// The load instant and the icons are part of the samples' shape, exported for tests.
export { LOADED_AT, ICONS };
