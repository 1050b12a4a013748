#!/usr/bin/env python3
"""The window at rest: starts the launcher in its WebKit window under Xvfb on a
throw-away data folder holding a few instances (and, unless --no-bus, a
private session D-Bus as a desktop has one), waits until its web and network
processes are up and the library has settled, then measures for a while how
much CPU each of the three processes (the launcher, the WebKit web process,
the WebKit network process) uses and how often its threads wake up, from
/proc. Run by hand, never in CI:

    bench/window_idle.py [launcher] [--settle S] [--measure S] [--rounds N] [--threads]

CPU is user + system time from /proc/PID/stat (the process's every thread,
ended ones included); wake-ups are the context switches (voluntary and
involuntary) of the threads alive at both readings, from
/proc/PID/task/TID/status. Both are given per minute. With --threads each
thread that woke during the measurement is listed by name, so a timer that
still ticks can be found. Exit status 2 when the median total CPU of the
three is 200 ms a minute or more.

Nothing leaves the machine: every proxy variable points at a closed loopback
port, as in the end-to-end tests.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_memory import REPO, name_of, stop, webkit_processes, write_instances  # noqa: E402
from scratch_launcher import scratch_env, start_xvfb  # noqa: E402

LIMIT_MS_PER_MIN = 200
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return int(fields[11]) + int(fields[12])


def threads(pid):
    """{tid: (name, context switches, cpu ticks)} of the process's live threads."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            switches = 0
            with open(f"{base}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            out[int(tid)] = (name, switches, cpu_ticks_of_task(base))
        except OSError:
            continue
    return out


def cpu_ticks_of_task(base):
    with open(f"{base}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def snapshot(pids):
    return {pid: (cpu_ticks(pid), threads(pid)) for pid in pids}


def role(name):
    if name.startswith("WebKitNetwork"):
        return "network"
    if name.startswith("WebKitWeb"):
        return "web"
    return "launcher"


def one_round(program, settle_s, measure_s, bus, show_threads):
    data_dir = tempfile.mkdtemp(prefix="tw-window-idle-")
    procs = []
    try:
        write_instances(data_dir)
        env = scratch_env(data_dir)
        env["XDG_RUNTIME_DIR"] = os.path.join(data_dir, ".home", "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        xvfb, env["DISPLAY"] = start_xvfb()
        procs.append(xvfb)
        if bus:
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
            procs.append(daemon)
            env["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().decode().strip()
        app = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.time() + 60
            while time.time() < deadline:
                names = set(webkit_processes(app.pid).values())
                if any(role(n) == "web" for n in names) and any(role(n) == "network" for n in names):
                    break
                if app.poll() is not None:
                    raise SystemExit(f"the launcher ended with status {app.returncode}")
                time.sleep(0.2)
            else:
                raise SystemExit("no WebKit web and network process within 60 s")
            time.sleep(settle_s)
            pids = {app.pid: "launcher"}
            for pid, name in webkit_processes(app.pid).items():
                pids[pid] = role(name)
            before = snapshot(pids)
            start = time.monotonic()
            time.sleep(measure_s)
            after = snapshot(pids)
            minutes = (time.monotonic() - start) / 60
        finally:
            stop(app)
    finally:
        for p in reversed(procs):
            os.killpg(p.pid, signal.SIGTERM)
            p.wait()
        shutil.rmtree(data_dir, ignore_errors=True)

    per_role = {}
    lines = []
    for pid, r in pids.items():
        cpu_ms = (after[pid][0] - before[pid][0]) * 1000 / TICKS / minutes
        wakes = 0
        woken = []
        for tid, (name, switches, ticks) in after[pid][1].items():
            if tid not in before[pid][1]:
                continue
            d = switches - before[pid][1][tid][1]
            wakes += d
            if d:
                woken.append((d, name, tid, (ticks - before[pid][1][tid][2]) * 1000 / TICKS / minutes))
        cpu, w = per_role.get(r, (0.0, 0.0))
        per_role[r] = (cpu + cpu_ms, w + wakes / minutes)
        if show_threads:
            for d, name, tid, ms in sorted(woken, reverse=True):
                lines.append(f"    {r:8} {name:24} tid {tid:7}  {d / minutes:7.0f} wake-ups/min  {ms:6.0f} ms/min")
    return per_role, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher", nargs="?", default=os.path.join(REPO, "build/app/native/tarnwick-launcher"))
    parser.add_argument("--settle", type=float, default=20.0, help="seconds after the WebKit processes are up")
    parser.add_argument("--measure", type=float, default=60.0, help="seconds measured")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-bus", action="store_true", help="start no session D-Bus")
    parser.add_argument("--threads", action="store_true", help="list each thread that woke")
    args = parser.parse_args()

    totals = []
    for n in range(args.rounds):
        load = os.getloadavg()[0]
        per_role, lines = one_round(args.launcher, args.settle, args.measure, not args.no_bus, args.threads)
        total = sum(cpu for cpu, _ in per_role.values())
        totals.append(total)
        parts = "  ".join(f"{r} {cpu:.0f} ms {w:.0f} wake-ups" for r, (cpu, w) in sorted(per_role.items()))
        print(f"round {n + 1} (load {load:.1f}), per minute: {parts}  total {total:.0f} ms", flush=True)
        for line in lines:
            print(line, flush=True)
    median = statistics.median(totals)
    print(f"median total CPU of {args.rounds} rounds: {median:.0f} ms a minute "
          f"(target under {LIMIT_MS_PER_MIN} ms)")
    return 2 if median >= LIMIT_MS_PER_MIN else 0


if __name__ == "__main__":
    sys.exit(main())
