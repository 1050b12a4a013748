// Made-up sample data for the preview. Times are hours before the page loaded
// so that relative times read the same on every load.
import type { ContentEntry, FpsResult, InstanceSummary, LaunchTimes } from "./records";

export const LOADED_AT = Date.now();
export const HOUR_MS = 3_600_000;
export const hoursAgo = (h: number) => LOADED_AT - h * HOUR_MS;

const icon = (project: string, file: string) => `https://cdn.modrinth.com/data/${project}/${file}`;

export const ICONS = [
  icon("AANobbMI", "icon.png"),
  icon("gvQqBUqZ", "icon.png"),
  icon("uXXizFIs", "icon.png"),
  icon("NNAgCjsB", "icon.png"),
];

export const SAMPLE_MARKS: [string, number][] = [
  ["checked", 120],
  ["spawned", 160],
  ["prelaunch", 2050],
  ["client_init", 7550],
  ["load_done", 10970],
  ["title_first_render", 12010],
  ["splash_done", 13010],
];

const DATA_DIR = "C:\\Users\\sample\\AppData\\Roaming\\Tarnwick";
export const APP_INFO = { version: "0.1.0", data_dir: DATA_DIR, client_versions: ["1.21.11", "26.3"] };

const base = {
  minecraft: "1.21.11",
  fabric_loader: "0.19.5",
  java_override: null,
  tarnwick_client: true,
  client_available: true,
  running: false,
  run_marks: null,
  icon_path: null,
  last_crash: null,
  favorite: false,
  fps_boost: false,
  app_cds: false,
};

function launch(hours: number, toTitle: number, toUsable: number): LaunchTimes {
  return { at_ms: hoursAgo(hours), to_title_ms: toTitle, to_usable_ms: toUsable, marks: SAMPLE_MARKS.map(([name, ms]) => [name, ms]), exit_code: 0, stopped: false };
}

export type SampleInstance = InstanceSummary;

export function sampleInstances(): SampleInstance[] {
  return [
    {
      ...base,
      id: "optimized-1-21-11",
      name: "Optimized 1.21.11",
      preset: "optimized",
      created_ms: hoursAgo(50),
      last_played_ms: hoursAgo(2),
      last_launch: launch(2, 12010, 13010),
      best_to_title_ms: 11550,
      memory_mb: 4096,
      app_cds: true,
      mod_count: 7,
      icons: ICONS.slice(0, 4),
      playtime_ms: 51_900_000,
      window_mode: "borderless",
      gc: "zgc",
      synced: ["options", "servers"],
      favorite: true,
      path: `${DATA_DIR}\\instances\\card-1`,
    },
    {
      ...base,
      id: "pvp-practice",
      name: "PvP practice",
      preset: "blank",
      created_ms: hoursAgo(30),
      last_played_ms: hoursAgo(26),
      last_launch: launch(26, 13570, 14560),
      best_to_title_ms: 12740,
      memory_mb: 3072,
      mod_count: 4,
      icons: ICONS.slice(0, 3),
      playtime_ms: 11_400_000,
      icon_path: icon("NNAgCjsB", "icon.png"),
      window_mode: "windowed",
      gc: "auto",
      synced: [],
      last_crash: {
        headline: "A mod's mixin failed to apply",
        detail: "Sample Tweaks changes game code that this Minecraft version no longer has.",
        cause: "mixin",
        confidence: "high",
        mod_id: "sample-tweaks",
        mod_name: "Sample Tweaks",
        mod_file: "sample-tweaks-2.1.0.jar",
        source: `${DATA_DIR}\\instances\\card-2\\crash-reports\\crash-sample-client.txt`,
        evidence: "Mixin apply failed sampletweaks.mixins.json:HudMixin",
        at_ms: hoursAgo(26),
      },
      path: `${DATA_DIR}\\instances\\card-2`,
    },
    {
      ...base,
      id: "survival-with-friends",
      name: "Survival with friends",
      minecraft: "26.3",
      preset: "import",
      created_ms: hoursAgo(4),
      last_played_ms: null,
      last_launch: null,
      best_to_title_ms: null,
      memory_mb: 6144,
      mod_count: 23,
      icons: ICONS.slice(0, 4),
      playtime_ms: 0,
      window_mode: "windowed",
      gc: "auto",
      synced: [],
      path: `${DATA_DIR}\\instances\\card-3`,
    },
  ];
}

export function fpsResults(a: number): FpsResult[] {
  const settings: [string, string][][] = [
    [["Render distance", "8 chunks"], ["Particles", "Minimal"], ["Clouds", "Off"], ["Entity shadows", "Off"]],
    [["Render distance", "12 chunks"], ["Particles", "Decreased"], ["Clouds", "Fast"], ["Entity shadows", "On"]],
  ];
  return [0, 1].map((k) => ({
    at_ms: hoursAgo(2 + 20 * k),
    avg: a - 31 * k,
    median: a - 28 * k,
    low5: Math.round(0.88 * a) - 20 * k,
    min: Math.round(0.8 * a),
    max: Math.round(1.06 * a),
    samples: [],
    render_distance: k ? 12 : 8,
    window: "1280x720",
    fullscreen: false,
    mods: 7,
    minecraft: "1.21.11",
    java: "21.0.12.1",
    hud: true,
    preset: k ? "balanced" : "competitive",
    settings: Object.fromEntries(settings[k]),
    note: "",
  }));
}

export const JAVA_PATH = `${DATA_DIR}\\runtimes\\java-21\\bin\\java.exe`;

export const CONTENT: ContentEntry[] = ([
  { kind: "mod", file: "sodium-0.6.13.jar", size: 1_020_000, title: "Sodium", version: "0.6.13", icon_url: ICONS[0], project_id: "p" },
  { kind: "mod", file: "lithium-0.15.1.jar", size: 740_000, title: "Lithium", version: "0.15.1", icon_url: ICONS[1], project_id: "p" },
  { kind: "mod", file: "ferritecore-8.0.2.jar", size: 120_000, title: "FerriteCore", version: "8.0.2", icon_url: ICONS[2], project_id: "p" },
  { kind: "mod", file: "entityculling-1.8.2.jar", size: 260_000, title: "Entity Culling", version: "1.8.2", icon_url: ICONS[3], project_id: "p" },
  { kind: "mod", file: "immediatelyfast-1.6.4.jar", size: 520_000, title: "ImmediatelyFast", version: "1.6.4", icon_url: ICONS[0], project_id: "p" },
  { kind: "mod", file: "fabric-api-0.130.0.jar", size: 2_300_000, title: "Fabric API", version: "0.130.0", icon_url: ICONS[1], project_id: "p" },
  { kind: "mod", file: "tarnwick-timing-1.0.0.jar", size: 18_000, title: "Tarnwick launch timing", version: "1.0.0", icon_url: null, project_id: null },
  { kind: "resourcepack", file: "Clear Glass.zip", size: 410_000, title: "Clear Glass", version: "1.2", icon_url: ICONS[2], project_id: "p" },
] as const).map((c) => ({ ...c, enabled: true, sha1: "", frozen: false }));

const HIT_TITLES: [string, string, string, string[], number][] = [
  ["Sodium", "A modern rendering engine that greatly improves frame rates.", "Ellen Vark", ["optimization"], 84_000_000],
  ["Lithium", "Optimises game physics, mob AI and block ticking.", "Ravi Tolland", ["optimization"], 41_200_000],
  ["Iris Shaders", "Shader packs that work with Sodium.", "Maren Osk", ["decoration"], 38_500_000],
  ["Zoomify", "A zoom key with smooth scrolling.", "Petra Lind", ["utility"], 9_700_000],
  ["AppleSkin", "Shows hunger and saturation on the HUD.", "Olek Brand", ["food"], 4_127],
  ["Mod Menu", "A list of the mods in the game.", "Tam Queller", ["library"], 920_000],
];

export const HITS = HIT_TITLES.map(([title, description, author, categories, downloads], i) => ({
  project_id: `hit${i}`,
  slug: title.toLowerCase(),
  title,
  description,
  icon_url: ICONS[i % ICONS.length],
  downloads,
  author,
  categories,
  project_type: "mod",
  date_modified: "",
}));

export const SERVERS = [
  { name: "Sample PvP Arena", ip: "pvp.example.net", last: 2 },
  { name: "Friends' survival", ip: "survival.example.org", last: 30 },
  { name: "Old minigames", ip: "offline.example.com", last: null },
];

export const TRACKS: [string, string, string, number][] = [
  ["Morning Ridge", "Lake Arlow", "Highlands", 187],
  ["Quiet Mines", "Lake Arlow", "Highlands", 214],
  ["Redstone Rain", "The Tallows", "Circuits", 242],
  ["Emerald Trade", "The Tallows", "Circuits", 199],
  ["Nether Lights", "Juno Fenn", "Deep", 261],
  ["Ocean Monument", "Juno Fenn", "Deep", 305],
  ["Cherry Grove", "Ilse Marrow", "Blossom", 176],
  ["Ancient City", "Ilse Marrow", "Blossom", 233],
  ["End Gateway", "Kolm", "Void", 288],
  ["Village Bells", "Kolm", "Void", 158],
];

export const MUSIC_FOLDERS = ["/home/sample/Music", "/home/sample/Music/Soundtracks"];

export const STUDIO_THINGS: [string, string, string[], string][] = [
  ["crystal", "End crystal", ["colour", "clear"], "PvP"],
  ["anchor", "Respawn anchor", ["colour"], "PvP"],
  ["glowstone", "Glowstone", ["colour"], "PvP"],
  ["obsidian", "Obsidian", ["colour"], "PvP"],
  ["totem", "Totem", ["colour"], "PvP"],
  ["sword", "Swords", ["colour"], "Weapons"],
  ["shield", "Shield", ["colour", "small", "low"], "Weapons"],
  ["held", "Items in hand", ["small", "low"], "Weapons"],
  ["armor", "Diamond and netherite armour", ["colour"], "Armour"],
  ["pickaxe", "Pickaxes", ["colour"], "Armour"],
  ["fire", "Fire", ["colour", "low"], "Effects"],
  ["deepslate", "Deepslate", ["colour"], "Blocks"],
  ["stone", "Stone", ["colour"], "Blocks"],
];

export const TEXTURE_NAMES = ["diamond_sword", "netherite_sword", "end_crystal", "obsidian", "crying_obsidian", "glowstone"];
