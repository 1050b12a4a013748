#!/usr/bin/env python3
"""The window's memory: starts the launcher in its WebKit window under Xvfb on
a throw-away data folder holding three instances, waits until its web and
network processes are up and the library has been idle for a while, and prints
the proportional set size (Pss from /proc/PID/smaps_rollup) of the launcher and
of each WebKit process it started, and their total. Run by hand, never in CI:

    bench/window_memory.py [launcher] [--idle SECONDS] [--rounds N] [--detail N]
    bench/window_memory.py --game [host] [--idle SECONDS] [--rounds N] [--detail N]

The launcher defaults to build/app/native/tarnwick-launcher. With --game the
program is the bench's window host (build/bench/tw_bench_window_host: the same
window against the end-to-end host's fakes): after the idle reading it starts
the first instance's game (a fake Java that stays up) as the page's Play
button does, waits until the launch has minimised the window and the game
runs, stays idle as long again, and takes a second reading (the game's own
process not counted).

Nothing leaves the machine: every proxy variable points at a closed loopback
port, as in the end-to-end tests. Exit status 2 when the idle total is 200 MB
or more, or (--game) the total while the game runs is 150 MB or more.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from scratch_launcher import scratch_env, start_xvfb

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT_MB = 200
GAME_LIMIT_MB = 150
# The Fabric loader the host's fake meta serves, so that the game can start.
FAKE_LOADER = "0.19.5"


def write_instances(data_dir, loader="0.16.10"):
    now_ms = int(time.time() * 1000)
    for n, name in enumerate(["Survival", "Creative", "Friends"]):
        folder = os.path.join(data_dir, "instances", f"bench-{n}")
        os.makedirs(folder)
        meta = {
            "id": f"bench-{n}",
            "name": name,
            "minecraft": "1.21.4",
            "fabric_loader": loader,
            "preset": "balanced",
            "created_ms": now_ms - n * 86_400_000,
        }
        with open(os.path.join(folder, "tarnwick.json"), "w") as f:
            json.dump(meta, f)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_by_mapping(pid, top):
    """The largest parts of a process's Pss: each file mapping by name, and
    the anonymous rest (heaps, the JavaScript heap, stacks) as one line."""
    parts = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if not fields:
                    continue
                if not fields[0].endswith(":") or "-" in fields[0]:
                    # A mapping's header: range, perms, offset, dev, inode[, path].
                    name = fields[5] if len(fields) > 5 else "[anonymous]"
                    if name.startswith("/memfd:"):
                        name = "[memfd]"
                elif fields[0] == "Pss:":
                    parts[name] = parts.get(name, 0) + int(fields[1])
    except OSError:
        return []
    return sorted(parts.items(), key=lambda kv: -kv[1])[:top]


def webkit_processes(launcher_pid):
    # WebKit starts its processes as the launcher's children (through a
    # small spawner on some builds, so grandchildren count too).
    found = {}
    for child in children(launcher_pid):
        for pid in [child] + children(child):
            name = name_of(pid)
            if name.startswith("WebKit"):
                found[pid] = name
    return found


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def readings(launcher_pid, detail):
    sizes = {launcher_pid: ("tarnwick-launcher", pss_kb(launcher_pid))}
    for pid, name in webkit_processes(launcher_pid).items():
        sizes[pid] = (name, pss_kb(pid))
    for pid, (name, _) in sorted(sizes.items(), key=lambda kv: kv[1][0]):
        if detail:
            print(f"  {name} (pid {pid}), largest parts:")
            for part, kb in pss_by_mapping(pid, detail):
                print(f"    {kb / 1024:7.1f} MB  {part}")
    return sizes


class Lines:
    """The host's standard output, line by line, read on a thread."""

    def __init__(self, stream):
        self.seen = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.seen.append(raw.decode(errors="replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, prefix, deadline):
        with self.cond:
            while not any(line.startswith(prefix) for line in self.seen):
                left = deadline - time.time()
                if left <= 0:
                    raise SystemExit(f"no '{prefix}' from the host in time; it printed: {self.seen}")
                self.cond.wait(min(left, 0.5))

    def find(self, prefix):
        with self.cond:
            return next((line for line in self.seen if line.startswith(prefix)), None)


def start(program, env, game):
    app = subprocess.Popen([program], env=env, stdout=subprocess.PIPE if game else subprocess.DEVNULL,
                           stdin=subprocess.PIPE if game else subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    return app, Lines(app.stdout) if game else None


def wait_installed(folder, deadline):
    """The repair job's end: its last step rewrites the instance's record
    after the installer has written the launch description."""
    launch_file, record = os.path.join(folder, "instance.json"), os.path.join(folder, "tarnwick.json")
    while not (os.path.exists(launch_file) and os.stat(record).st_mtime_ns > os.stat(launch_file).st_mtime_ns):
        if time.time() > deadline:
            raise SystemExit(f"the instance did not install in time: {sorted(os.listdir(folder))}")
        time.sleep(0.2)


def send(app, line):
    app.stdin.write(line.encode() + b"\n")
    app.stdin.flush()


def stop(app):
    # The game may run in a session of its own.
    games = [pid for pid in descendants(app.pid) if name_of(pid) == "java"]
    os.killpg(app.pid, signal.SIGTERM)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(app.pid, signal.SIGKILL)
        app.wait()
    for pid in games:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def one_round(program, idle_s, detail=0, game=False):
    """The idle reading and, with `game`, the reading while the game runs."""
    data_dir = tempfile.mkdtemp(prefix="tw-window-memory-")
    try:
        write_instances(data_dir, FAKE_LOADER if game else "0.16.10")
        env = scratch_env(data_dir)
        xvfb, env["DISPLAY"] = start_xvfb()
        try:
            if game:
                # The game's files, from the fakes, in a start of their own,
                # so that the measured start has only ever shown the page.
                app, lines = start(program, env, game)
                try:
                    send(app, 'repair_instance {"id": "bench-0"}')
                    lines.wait_for("repair_instance answered", time.time() + 60)
                    if not lines.find("repair_instance answered ok"):
                        raise SystemExit(f"the instance did not install: {lines.find('repair_instance answered')}")
                    wait_installed(os.path.join(data_dir, "instances", "bench-0"), time.time() + 180)
                finally:
                    stop(app)
            app, lines = start(program, env, game)
            try:
                deadline = time.time() + 60
                while time.time() < deadline:
                    names = set(webkit_processes(app.pid).values())
                    if any("Web" in n and "Network" not in n for n in names) and any("Network" in n for n in names):
                        break
                    if app.poll() is not None:
                        raise SystemExit(f"the launcher ended with status {app.returncode}")
                    time.sleep(0.2)
                else:
                    raise SystemExit("no WebKit web and network process within 60 s")
                if game:
                    lines.wait_for("page up", time.time() + 60)
                time.sleep(idle_s)
                idle = readings(app.pid, detail)
                if not game:
                    return idle, None
                send(app, 'launch_instance {"id": "bench-0"}')
                deadline = time.time() + 60
                lines.wait_for("window iconified", deadline)
                while not any(name_of(pid) == "java" for pid in descendants(app.pid)):
                    if lines.find("launch_instance answered error"):
                        raise SystemExit(f"the launch failed: {lines.find('launch_instance answered')}")
                    if time.time() > deadline:
                        raise SystemExit("no game process within 60 s")
                    time.sleep(0.2)
                time.sleep(idle_s)
                return idle, readings(app.pid, detail)
            finally:
                stop(app)
        finally:
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait()
    finally:
        shutil.rmtree(data_dir, ignore_errors=True)


def line_of(sizes):
    total = sum(kb for _, kb in sizes.values())
    parts = "  ".join(f"{name} {kb / 1024:.1f} MB" for name, kb in sorted(sizes.values()))
    return total, f"{parts}  total {total / 1024:.1f} MB"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher", nargs="?", default=None,
                        help="the launcher (or, with --game, the bench's window host)")
    parser.add_argument("--game", action="store_true",
                        help="also read while a game runs (window minimised); needs the bench's window host")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds idle before each reading")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--detail", type=int, default=0, metavar="N",
                        help="also print each process's N largest mappings by Pss")
    args = parser.parse_args()
    program = args.launcher or os.path.join(
        REPO, "build/bench/tw_bench_window_host" if args.game else "build/app/native/tarnwick-launcher")

    idle_totals, game_totals = [], []
    for n in range(args.rounds):
        idle, game = one_round(program, args.idle, args.detail, args.game)
        total, text = line_of(idle)
        idle_totals.append(total)
        if game is None:
            print(f"round {n + 1}: {text}", flush=True)
            continue
        print(f"round {n + 1}, idle: {text}", flush=True)
        total, text = line_of(game)
        game_totals.append(total)
        print(f"round {n + 1}, game running: {text}", flush=True)
    median = statistics.median(idle_totals) / 1024
    print(f"median total of {args.rounds} rounds, idle {args.idle:g} s: {median:.1f} MB (target under {LIMIT_MB} MB)")
    failed = median >= LIMIT_MB
    if args.game:
        game_median = statistics.median(game_totals) / 1024
        print(f"median total of {args.rounds} rounds while the game runs, {args.idle:g} s after it started: "
              f"{game_median:.1f} MB (target under {GAME_LIMIT_MB} MB)")
        failed = failed or game_median >= GAME_LIMIT_MB
    return 2 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
