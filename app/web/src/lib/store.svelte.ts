// The page's one shared state: the router, instances, game runs, background
// jobs, settings, accounts and the dialogs more than one view opens. Views keep
// only their own local state; whatever two of them share lives here.
import { api, type Events } from "./host/api";
import type * as Records from "./host/records";
import { insideApp, listenEvent, onEventsOpen, setWindowBackground, setWindowTheme } from "./host/client";
import { TERMS_VERSION } from "./legal/version";
import type { FailureClass } from "./failure";
import { announce } from "./announce.svelte";
import { DEFAULT_SETTINGS, type Settings } from "./settings";

export type PageRecord =
  | { name: "library" }
  | { name: "instance"; id: string; tab: "content" | "files" | "performance" | "logs" }
  | { name: "browse"; target: string | null }
  | { name: "skins" | "studio" | "screenshots" | "music" | "friends" | "settings" }
  | { name: string; [key: string]: unknown };

// The records of the launcher's replies, generated from its own declarations.
export type InstanceSummary = Records.InstanceSummary;
export type Account = Records.AccountView;
export type { Settings };
export { DEFAULT_SETTINGS };

export type RunState = "starting" | "running" | "exited";

export interface RunRecord {
  state: RunState;
  marks: Record<string, number>;
  error: string | null;
  // The kind of `error`, when the launcher named one.
  failure?: FailureClass | null;
  code: number | null;
  log: string[];
  dismissed: boolean;
  // The page found this run already going: `log` holds only the lines that
  // came after it loaded, and the launcher's stored log the rest.
  joined?: boolean;
  // Counts the times the page took the run up afresh after its events went
  // missing; the Logs tab reads the stored log again at each.
  rejoins?: number;
}

export interface JobRow {
  id: string;
  label: string;
  stage: string;
  // The address the stage asks the player to open, as the launcher gives it.
  link: string | null;
  done: number;
  // Of `done`, the files that failed: no progress.
  failed: number;
  total: number;
  bytes: number;
  finished: boolean;
  ok: boolean;
  error: string | null;
  // The kind of `error`, when the launcher named one.
  failure?: FailureClass | null;
  note: string | null;
}

// A job's "task-done", its result typed by the job's id: the command that
// started the job answers a `Job<R>`.
export type TaskDone<R = Records.JobResult> = Omit<Events["task-done"], "result"> & { result?: R };

export type AppInfo = Records.AppInfo;


export const LOG_LIMIT = 5000;
// How long a finished job without anything to say stays in the job list.
export const DONE_ROW_MS = 4000;
export const UPDATE_CHECK_DELAY_MS = 4000;
export const NAME_LIMIT = 48;
export const FALLBACK_MINECRAFT = "1.21.11";
export const MOD_FILE_REFUSAL = "Mods go into an instance: open it and drop them on its Content tab.";
// The end of a job the page waited for that the launcher no longer knows.
export const JOB_LOST = "The launcher no longer knows how this job ended.";

const MOD_EXTENSIONS = new Set(["jar", "litemod"]);
const DARK_QUERY = "(prefers-color-scheme: dark)";

// The host rejects with the command's error sentence; anything else is shown
// by its message so the user still reads words, not "[object Object]".
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function freshRun(state: RunState): RunRecord {
  return { state, marks: {}, error: null, code: null, log: [], dismissed: false };
}

// What a finished job leaves to say: the files it had no build for, or
// those the catalogue did not know; a job without a result says nothing.
export function jobNote(result: Records.JobResult | null | undefined): string | null {
  if (!result) return null;
  const report = "report" in result ? result.report : undefined;
  const skipped = [...(report?.skipped ?? []), ...("skipped" in result ? result.skipped : [])];
  if (skipped.length) return `No build for this version: ${skipped.join(", ")}`;
  const unmatched = report?.unmatched_files ?? [];
  if (!unmatched.length) return null;
  const more = unmatched.length > 4 ? ` and ${unmatched.length - 4} more` : "";
  return `Not on Modrinth, left out: ${unmatched.slice(0, 4).join(", ")}${more}`;
}

// Cut by code points: a cut through a surrogate pair leaves a name the back
// end refuses as invalid text.
export function cutName(name: string, limit: number = NAME_LIMIT): string {
  return Array.from(name).slice(0, limit).join("");
}

// The inspection's kind of a file, not its name and not its label.
export function isModrinthPack(inspection: Pick<Records.ImportInspection, "kind"> | null | undefined): boolean {
  return inspection?.kind === "mrpack";
}

function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase();
}

// The view a reload of this tab comes back to, kept in the tab's history
// entry: it lives as long as the tab and is no one else's.
const KEPT_PAGE = "tarnwickPage";
const VIEWS = new Set(["library", "instance", "browse", "skins", "studio", "screenshots", "music", "friends", "settings"]);
const INSTANCE_TABS = new Set(["content", "files", "performance", "logs"]);

export function keptPage(): PageRecord {
  let kept: any = null;
  try {
    kept = typeof history !== "undefined" ? history.state?.[KEPT_PAGE] : null;
  } catch {
    // no history to read: the library
  }
  if (!kept || typeof kept !== "object" || !VIEWS.has(kept.name)) return { name: "library" };
  if (kept.name === "instance") {
    if (typeof kept.id !== "string" || !kept.id) return { name: "library" };
    return { name: "instance", id: kept.id, tab: INSTANCE_TABS.has(kept.tab) ? kept.tab : "logs" };
  }
  if (kept.name === "browse") return { name: "browse", target: typeof kept.target === "string" ? kept.target : null };
  return { name: kept.name };
}

function keepPage(page: PageRecord): void {
  try {
    if (typeof history === "undefined") return;
    const state = history.state && typeof history.state === "object" ? history.state : {};
    history.replaceState({ ...state, [KEPT_PAGE]: JSON.parse(JSON.stringify(page)) }, "");
  } catch {
    // a view that is not kept comes back as the library
  }
}

function systemPrefersDark(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export class UiStore {
  page = $state<PageRecord>(keptPage());
  // Replaced whole by each listing, never changed in place: a raw list, so a
  // thousand records are read as they are, with no signal per field.
  instances = $state.raw<InstanceSummary[]>([]);
  loaded = $state(false);
  runs = $state<Record<string, RunRecord>>({});
  // Marks of a game the page has no run of yet (it loaded while the game
  // started), until the run's state or the listing makes one.
  private unclaimedMarks: Record<string, Record<string, number>> = {};
  tasks = $state<JobRow[]>([]);
  settings = $state<Settings>({ ...DEFAULT_SETTINGS });
  settingsLoaded = $state(false);
  crash = $state<{ id: string; diagnosis: Records.Diagnosis } | null>(null);
  update = $state<(Records.UpdateCheck & { version: string }) | null>(null);
  accountsOpen = $state(false);
  accounts = $state<Account[]>([]);
  info = $state<AppInfo | null>(null);
  newInstanceOpen = $state(false);
  importOpen = $state(false);
  importSource = $state<Records.ImportInspection | null>(null);
  contentVersion = $state(0);
  skinsVersion = $state(0);
  error = $state<string | null>(null);
  modIssues = $state<{ id: string; problems: Records.ModProblem[] } | null>(null);

  // Bookkeeping only; no view reads these.
  done = new Map<string, TaskDone>();
  // Every wait for a job resolves, not just the latest one.
  waiters = new Map<string, ((payload: TaskDone) => void)[]>();
  pressed = new Set<string>();

  activeAccount = $derived(this.accounts.find((a) => a.active) ?? null);
  // The terms gate: while true, nothing but the terms dialog may open.
  termsNeeded = $derived(this.settingsLoaded && this.settings.accepted_terms !== TERMS_VERSION);

  // Resolves true once the whole start-up ran; false when it stopped at the
  // first answers, in which case the page must not report itself ready.
  async init(): Promise<boolean> {
    void listenEvent("task-progress", (p) => this.onTaskProgress(p));
    void listenEvent("task-done", (p) => this.onTaskDone(p));
    void listenEvent("game-state", (p) => this.onGameState(p));
    void listenEvent("accounts-changed", () => void this.refreshAccounts());
    void listenEvent("skins-changed", () => {
      this.skinsVersion += 1;
    });
    void listenEvent("theme-changed", (theme) => {
      this.settings = { ...this.settings, theme };
      this.applyTheme();
    });
    void listenEvent("open-accounts", () => {
      this.go({ name: "settings" });
      void this.refreshAccounts();
    });
    void listenEvent("fps-result", () => {
      this.contentVersion += 1;
    });
    void listenEvent("game-mark", (p) => this.onGameMark(p));
    void listenEvent("game-log", (p) => this.onGameLog(p));
    onEventsOpen(() => void this.resync());

    let info: AppInfo, settings: Settings, accounts: Account[];
    try {
      [info, settings, accounts] = await Promise.all([api.appInfo(), api.getSettings(), api.listAccounts()]);
    } catch {
      return false;
    }
    this.info = info;
    this.settings = settings;
    this.settingsLoaded = true;
    this.applyTheme();
    this.accounts = accounts ?? [];

    await this.refresh();
    this.watchReturns();

    if (typeof window !== "undefined" && typeof window.matchMedia === "function") {
      window.matchMedia(DARK_QUERY).addEventListener("change", () => this.applyTheme());
    }
    setTimeout(() => void this.checkForUpdate(), UPDATE_CHECK_DELAY_MS);
    return true;
  }

  applyTheme(): void {
    const theme = this.settings.theme;
    const oled = theme === "oled";
    const dark = oled || theme === "dark" || (theme === "system" && systemPrefersDark());
    const root = document.documentElement;
    const next = oled ? "oled" : dark ? "dark" : "light";
    // Before any theme is set the sheet draws the dark one: setting it first
    // changes no colour, and the switch's class would only restyle the whole
    // page again two frames after its first paint.
    if (!root.dataset.theme && next === "dark") {
      root.dataset.theme = next;
    } else if (root.dataset.theme !== next) {
      // Every colour changes at once: no control eases into the new theme
      // while the page around it is already there.
      root.classList.add("theme-switch");
      root.dataset.theme = next;
      requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove("theme-switch")));
    }
    if (!insideApp) return;
    void setWindowTheme(theme === "system" ? null : dark ? "dark" : "light");
    void setWindowBackground(oled ? "#000000" : dark ? "#17181d" : "#f5f3ee");
  }

  async checkForUpdate(): Promise<void> {
    if (!this.settings.check_updates) return;
    try {
      const answer = await api.checkUpdate();
      const version = answer?.version;
      if (version) this.update = { ...answer, version };
    } catch {
      // no answer means no update
    }
  }

  go(page: PageRecord): void {
    const previous = this.page.name;
    this.page = page;
    keepPage(page);
    // The warm game is stopped while the user may change an instance's content.
    if (page.name === "instance" || page.name === "browse") api.instantCool().catch(() => {});
    else if (page.name === "library" && previous !== "library") api.instantWarm().catch(() => {});
  }

  async refresh(): Promise<void> {
    try {
      this.instances = (await api.listInstances()) ?? [];
      this.adoptRunningGames();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.loaded = true;
    }
  }

  // Folders change outside the launcher too (jars copied in by hand): when the
  // player comes back to the page, the list and every shown content are read
  // again, so counts match the folders. One reading at a time.
  private rereading = false;
  private watchReturns(): void {
    if (typeof window === "undefined") return;
    const back = () => void this.reread();
    window.addEventListener("focus", back);
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") back();
    });
  }

  async reread(): Promise<void> {
    if (this.rereading) return;
    this.rereading = true;
    try {
      await this.refresh();
      this.contentVersion += 1;
    } finally {
      this.rereading = false;
    }
  }

  // A game that runs while no run record knows it (one started before this
  // page loaded) is shown as running; its later game-state events fill in the
  // rest. A record the page already has is its own, newer knowledge.
  // Its marks are the ones the launcher kept of the run, with any the page
  // heard since: those came later.
  private adoptRunningGames(): void {
    for (const i of this.instances) {
      if (!i.running || this.runs[i.id]) continue;
      const marks = { ...Object.fromEntries(i.run_marks ?? []), ...this.unclaimedMarks[i.id] };
      delete this.unclaimedMarks[i.id];
      this.runs[i.id] = { ...freshRun("running"), marks, joined: true };
    }
  }

  async refreshAccounts(): Promise<void> {
    try {
      this.accounts = (await api.listAccounts()) ?? [];
    } catch {
      // the old list stays
    }
  }

  instance(id: string): InstanceSummary | undefined {
    return this.instances.find((i) => i.id === id);
  }

  hasMarks(id: string): boolean {
    const i = this.instance(id);
    return !!i && i.client_available === true && i.tarnwick_client === true;
  }

  isBusy(id: string): boolean {
    const run = this.runs[id];
    return !!run && run.state !== "exited";
  }

  async play(id: string, skipCheck = false): Promise<void> {
    if (this.pressed.has(id) || this.isBusy(id)) return;
    this.pressed.add(id);
    try {
      if (!skipCheck) {
        let problems: Records.ModProblem[] = [];
        try {
          const answer = await api.checkMods(id);
          if (Array.isArray(answer)) problems = answer;
        } catch {
          // a check that cannot run does not keep the user from playing
        }
        if (problems.length) {
          this.modIssues = { id, problems };
          return;
        }
      }
      this.runs[id] = freshRun("starting");
      try {
        await api.launch(id);
      } catch (e) {
        if (!this.runs[id]) this.runs[id] = freshRun("exited");
        const run = this.runs[id];
        run.state = "exited";
        run.error = errorText(e);
      }
    } finally {
      this.pressed.delete(id);
    }
  }

  async stop(id: string): Promise<void> {
    try {
      await api.stop(id);
    } catch (e) {
      this.error = errorText(e);
    }
  }

  waitTask<R>(id: Records.Job<R>): Promise<TaskDone<R>> {
    // The launcher sends under a job's id only that job's result.
    const kept = this.done.get(id) as TaskDone<R> | undefined;
    if (kept) {
      this.done.delete(id);
      return Promise.resolve(kept);
    }
    const waiting = new Promise<TaskDone<R>>((resolve) => {
      const take = (p: TaskDone) => resolve(p as TaskDone<R>);
      const list = this.waiters.get(id);
      if (list) list.push(take);
      else this.waiters.set(id, [take]);
    });
    // Its "task-done" may have gone out while no event stream was open: the
    // launcher is asked too, and whichever answer comes first ends the wait.
    void this.askJobs([id]);
    return waiting;
  }

  // Whether the page still waits for the job's end.
  private follows(id: string): boolean {
    return this.waiters.has(id) || this.tasks.some((t) => t.id === id && !t.finished);
  }

  // What the launcher knows of its jobs now, taken as their events would
  // have been. `asked`: jobs the page followed before asking; one of them the
  // launcher no longer lists ended unseen. (A job is listed before its id is
  // given out, so one started while the answer travels is never taken for
  // lost.)
  private async askJobs(asked: string[]): Promise<void> {
    let states: Records.JobState[];
    try {
      states = await api.listJobs();
    } catch {
      return;
    }
    // The launcher answers a list; anything else tells nothing.
    if (!Array.isArray(states)) return;
    const listed = new Set<string>();
    for (const state of states) {
      listed.add(state.id);
      if (state.done) {
        if (this.follows(state.id)) this.onTaskDone(state.done);
      } else if (state.progress) {
        const row = this.tasks.find((t) => t.id === state.id);
        if (!row || !row.finished) this.onTaskProgress(state.progress);
      }
    }
    for (const id of asked) {
      if (listed.has(id) || !this.follows(id)) continue;
      const label = this.tasks.find((t) => t.id === id)?.label ?? "";
      this.onTaskDone({ id, label, ok: false, error: JOB_LOST });
    }
  }

  // The event stream opened (again): events sent while it was down never
  // come, so jobs, games, instances, accounts and the theme are read afresh.
  // One reading at a time; an opening during one reads once more after it.
  private resyncing: Promise<void> | null = null;
  private resyncAgain = false;
  async resync(): Promise<void> {
    if (this.resyncing) {
      this.resyncAgain = true;
      return this.resyncing;
    }
    this.resyncing = (async () => {
      do {
        this.resyncAgain = false;
        await this.readAfresh();
      } while (this.resyncAgain);
    })();
    try {
      await this.resyncing;
    } finally {
      this.resyncing = null;
    }
  }

  private async readAfresh(): Promise<void> {
    const followed = [...this.waiters.keys(), ...this.tasks.filter((t) => !t.finished).map((t) => t.id)];
    const theme = api.getSettings().then(
      (s) => {
        if (!this.settingsLoaded || !s) return;
        this.settings = { ...this.settings, theme: s.theme };
        this.applyTheme();
      },
      () => {},
    );
    await Promise.all([this.askJobs(followed), this.refreshAccounts(), theme]);
    let listed = true;
    try {
      this.instances = (await api.listInstances()) ?? [];
    } catch {
      listed = false;
    }
    if (listed) {
      this.catchUpRuns();
      this.adoptRunningGames();
    }
    this.contentVersion += 1;
    this.skinsVersion += 1;
  }

  // Runs the page believes going, set by what the launcher's list says now:
  // one no longer running has ended unseen, one started meanwhile runs, and
  // each takes its lines from the launcher's stored log again.
  private catchUpRuns(): void {
    for (const [id, run] of Object.entries(this.runs)) {
      if (run.state === "exited" || this.pressed.has(id)) continue;
      run.state = this.instance(id)?.running ? "running" : "exited";
      run.log = [];
      run.joined = true;
      run.rejoins = (run.rejoins ?? 0) + 1;
    }
  }

  dismissTask(id: string): void {
    this.tasks = this.tasks.filter((t) => t.id !== id);
  }

  // Resolves true when the pack became an instance of its own, false when
  // its inspection went to the import dialog.
  async importPath(path: string, fallbackMinecraft: string): Promise<boolean> {
    const ext = extensionOf(path);
    if (MOD_EXTENSIONS.has(ext)) throw new Error(MOD_FILE_REFUSAL);
    // The launcher tells a pack by its content and answers a folder too; the
    // name's ending says nothing of either.
    const inspection = await api.inspectFile(path);
    if (isModrinthPack(inspection)) {
      await this.createFromModrinthPack(inspection, path, fallbackMinecraft);
      return true;
    }
    this.importSource = inspection;
    this.importOpen = true;
    return false;
  }

  // A Modrinth pack becomes an instance by the pack installer, whatever the
  // file's name ends in: the import only places a pack's overrides.
  async createFromModrinthPack(inspection: Records.ImportInspection, path: string, fallbackMinecraft: string): Promise<void> {
    await api.createInstance({
      name: cutName(inspection.name ?? "") || "Modpack",
      minecraft: inspection.minecraft || fallbackMinecraft,
      preset: "mrpack",
      path,
    });
    await this.refresh();
  }

  private onTaskProgress(p: Events["task-progress"]): void {
    const row = this.tasks.find((t) => t.id === p.id);
    if (row) {
      row.stage = p.stage;
      row.link = p.link ?? null;
      row.done = p.done;
      row.failed = p.failed ?? 0;
      row.total = p.total;
      row.bytes = p.bytes;
      return;
    }
    this.tasks.push({
      id: p.id,
      label: p.label,
      stage: p.stage,
      link: p.link ?? null,
      done: p.done,
      failed: p.failed ?? 0,
      total: p.total,
      bytes: p.bytes,
      finished: false,
      ok: false,
      error: null,
      note: null,
    });
  }

  private onTaskDone(p: TaskDone): void {
    let row = this.tasks.find((t) => t.id === p.id);
    if (!row) {
      this.tasks.push({
        id: p.id,
        label: p.label,
        stage: "",
        link: null,
        done: 0,
        failed: 0,
        total: 0,
        bytes: 0,
        finished: false,
        ok: false,
        error: null,
        note: null,
      });
      row = this.tasks[this.tasks.length - 1];
    }
    row.finished = true;

    const waiting = this.waiters.get(p.id);
    if (waiting) {
      this.waiters.delete(p.id);
      for (const resolve of waiting) resolve(p);
    } else {
      this.done.set(p.id, p);
    }

    row.ok = p.ok === true;
    row.error = p.error ?? null;
    row.failure = p.error ? p.failure : undefined;
    row.note = jobNote(p.result);

    this.contentVersion += 1;
    void this.refresh();
    void this.refreshAccounts();

    if (row.ok && row.note === null) setTimeout(() => this.dismissTask(p.id), DONE_ROW_MS);
  }

  private onGameState(p: Events["game-state"]): void {
    // The launcher sends only the three states (its record holds them as text).
    const state = p.state as RunState;
    const was = this.runs[p.id]?.state;
    const run = this.runs[p.id] ?? { ...freshRun(state), marks: this.unclaimedMarks[p.id] ?? {} };
    delete this.unclaimedMarks[p.id];
    run.state = state;
    run.code = p.code ?? null;
    if (p.error) {
      run.error = p.error;
      run.failure = p.failure;
    }
    if (p.state === "starting") {
      run.marks = {};
      run.error = null;
      run.failure = undefined;
      run.dismissed = false;
      run.joined = false;
    }
    this.runs[p.id] = run;
    if (p.state === "exited") {
      // The live lines that told the run go with it; its end is said in the
      // page's own region. A crash says itself in its dialog.
      const name = this.instance(p.id)?.name ?? p.id;
      if (p.crash) this.crash = { id: p.id, diagnosis: p.crash };
      else if (was && was !== "exited") announce(run.error ? `${name} stopped: ${run.error}` : `${name} has closed.`);
      void this.refresh();
    }
  }

  private onGameMark(p: Events["game-mark"]): void {
    const run = this.runs[p.id];
    if (run) run.marks[p.name] = p.ms;
    else (this.unclaimedMarks[p.id] ??= {})[p.name] = p.ms;
  }

  private onGameLog(p: Events["game-log"]): void {
    const run = this.runs[p.id];
    if (!run || !Array.isArray(p.lines)) return;
    const log = run.log.concat(p.lines);
    run.log = log.length > LOG_LIMIT ? log.slice(log.length - LOG_LIMIT) : log;
  }
}

export const store = new UiStore();
