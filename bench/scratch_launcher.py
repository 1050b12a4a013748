"""What the window benchmarks share: the environment of a launcher that
reaches no network and keeps its files in the scratch data folder, and a
private X server for its window."""
import os
import subprocess

CLOSED = "http://127.0.0.1:9"


def scratch_env(data_dir):
    """The caller's environment with the data folder, every service address
    and proxy pointed at a closed port, and the XDG folders inside the data
    folder; no Wayland, so the window goes to the X server."""
    env = dict(os.environ)
    env.update({
        "TARNWICK_DATA": data_dir,
        "TARNWICK_ONLINE": CLOSED,
        "http_proxy": CLOSED, "https_proxy": CLOSED, "HTTP_PROXY": CLOSED, "HTTPS_PROXY": CLOSED,
        "ALL_PROXY": CLOSED, "all_proxy": CLOSED, "no_proxy": "", "NO_PROXY": "",
        "XDG_CONFIG_HOME": os.path.join(data_dir, ".home", "config"),
        "XDG_DATA_HOME": os.path.join(data_dir, ".home", "share"),
        "XDG_CACHE_HOME": os.path.join(data_dir, ".home", "cache"),
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_xvfb():
    """A private X server; returns the process and its DISPLAY value."""
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    return xvfb, f":{xvfb.stdout.readline().decode().strip()}"
