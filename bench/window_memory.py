#!/usr/bin/env python3
"""The window's memory: starts the launcher in its WebKit window under Xvfb on
a throw-away data folder holding three instances, waits until its web and
network processes are up and the library has been idle for a while, and prints
the proportional set size (Pss from /proc/PID/smaps_rollup) of the launcher and
of each WebKit process it started, and their total. Run by hand, never in CI:

    bench/window_memory.py [launcher] [--idle SECONDS] [--rounds N] [--detail N]

The launcher defaults to build/app/native/tarnwick-launcher. Nothing leaves the
machine: every proxy variable points at a closed loopback port, as in the
end-to-end tests. Exit status 2 when the idle total is 200 MB or more.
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
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIMIT_MB = 200


def write_instances(data_dir):
    now_ms = int(time.time() * 1000)
    for n, name in enumerate(["Survival", "Creative", "Friends"]):
        folder = os.path.join(data_dir, "instances", f"bench-{n}")
        os.makedirs(folder)
        meta = {
            "id": f"bench-{n}",
            "name": name,
            "minecraft": "1.21.4",
            "fabric_loader": "0.16.10",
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


def one_round(launcher, idle_s, detail=0):
    data_dir = tempfile.mkdtemp(prefix="tw-window-memory-")
    try:
        write_instances(data_dir)
        closed = "http://127.0.0.1:9"
        env = dict(os.environ)
        env.update({
            "TARNWICK_DATA": data_dir,
            "TARNWICK_ONLINE": closed,
            "http_proxy": closed, "https_proxy": closed, "HTTP_PROXY": closed, "HTTPS_PROXY": closed,
            "ALL_PROXY": closed, "all_proxy": closed, "no_proxy": "", "NO_PROXY": "",
            "XDG_CONFIG_HOME": os.path.join(data_dir, ".home", "config"),
            "XDG_DATA_HOME": os.path.join(data_dir, ".home", "share"),
            "XDG_CACHE_HOME": os.path.join(data_dir, ".home", "cache"),
        })
        env.pop("WAYLAND_DISPLAY", None)
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        display = xvfb.stdout.readline().decode().strip()
        env["DISPLAY"] = f":{display}"
        app = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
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
            time.sleep(idle_s)
            sizes = {app.pid: ("tarnwick-launcher", pss_kb(app.pid))}
            for pid, name in webkit_processes(app.pid).items():
                sizes[pid] = (name, pss_kb(pid))
            for pid, (name, _) in sorted(sizes.items(), key=lambda kv: kv[1][0]):
                if detail:
                    print(f"  {name} (pid {pid}), largest parts:")
                    for part, kb in pss_by_mapping(pid, detail):
                        print(f"    {kb / 1024:7.1f} MB  {part}")
            return sizes
        finally:
            os.killpg(app.pid, signal.SIGTERM)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(app.pid, signal.SIGKILL)
                app.wait()
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait()
    finally:
        shutil.rmtree(data_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher", nargs="?", default=os.path.join(REPO, "build/app/native/tarnwick-launcher"))
    parser.add_argument("--idle", type=float, default=10.0, help="seconds idle before the reading")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--detail", type=int, default=0, metavar="N",
                        help="also print each process's N largest mappings by Pss")
    args = parser.parse_args()

    totals = []
    for n in range(args.rounds):
        sizes = one_round(args.launcher, args.idle, args.detail)
        total = sum(kb for _, kb in sizes.values())
        totals.append(total)
        parts = "  ".join(f"{name} {kb / 1024:.1f} MB" for name, kb in sorted(sizes.values()))
        print(f"round {n + 1}: {parts}  total {total / 1024:.1f} MB", flush=True)
    median = statistics.median(totals) / 1024
    print(f"median total of {args.rounds} rounds, idle {args.idle:g} s: {median:.1f} MB (target under {LIMIT_MB} MB)")
    return 2 if median >= LIMIT_MB else 0


if __name__ == "__main__":
    sys.exit(main())
