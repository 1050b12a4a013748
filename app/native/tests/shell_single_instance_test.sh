#!/usr/bin/env bash
# One launcher per data directory, in either mode: with one running (its
# window, or serving the browser), a second start on the same data directory
# exits 0 without serving or opening a window, and the first goes on. On
# another data directory a second launcher runs beside the first.
#
#   shell_single_instance_test.sh <tarnwick-launcher>
set -u
launcher=$1

# The window cases need a virtual display; without one only the serving
# cases run.
if [[ "${2:-}" != --inner ]] && command -v xvfb-run >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1 &&
  command -v xauth >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$launcher" --inner
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
windows() { xwininfo -root -tree 2>/dev/null | grep -c '"Tarnwick Client"'; }

mkdir -m 700 "$tmp/run"
# Nothing leaves the machine; keys, trash and caches stay in the folder.
export XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/config" XDG_DATA_HOME="$tmp/home/share" \
  XDG_CACHE_HOME="$tmp/home/cache" http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 \
  HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 \
  all_proxy=http://127.0.0.1:9 no_proxy= NO_PROXY= TARNWICK_ONLINE=http://127.0.0.1:9

# Starts `launcher --serve` on data directory $2, logging to $tmp/$1.*, and
# waits for its address; sets `pid` and `address`.
start_serving() {
  TARNWICK_DATA="$2" "$launcher" --serve >"$tmp/$1.out" 2>"$tmp/$1.err" &
  pid=$!
  pids+=("$pid")
  address=
  for _ in $(seq 1 240); do
    address=$(sed -n 's/^Serving \(http:[^ ]*\)$/\1/p' "$tmp/$1.out")
    [[ -n "$address" ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  fail "$1: no address printed; $(cat "$tmp/$1.err")"
  return 1
}

# A second start on data directory $2 with arguments $3...: exits 0 and
# neither serves nor opens a window.
second_start_ends() {
  local name=$1 data=$2
  shift 2
  TARNWICK_DATA="$data" timeout 60 "$launcher" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  local rc=$?
  [[ $rc -eq 0 ]] || fail "$name: the second start exited $rc; $(cat "$tmp/$name.err")"
  grep -q '^Serving ' "$tmp/$name.out" && fail "$name: the second start served beside the first"
}

still_serving() {
  kill -0 "$1" 2>/dev/null || fail "$3: the first launcher ended"
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --noproxy '*' "$2")
  [[ "$code" == 303 ]] || fail "$3: the first launcher no longer answers (HTTP $code)"
}

stop() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Serving twice on one data directory.
start_serving serve-1 "$tmp/data" && {
  first=$pid first_address=$address
  second_start_ends serve-2 "$tmp/data" --serve
  # It shows the running launcher's address again, to open in the browser.
  grep -qxF "The running launcher serves $first_address" "$tmp/serve-2.out" ||
    fail "serving twice: the second start did not show the first's address: $(cat "$tmp/serve-2.out")"
  still_serving "$first" "$first_address" "serving twice"
  # Another data directory is another launcher.
  if start_serving other "$tmp/other-data"; then
    [[ "$address" != "$first_address" ]] || fail "two data directories: one address"
    stop "$pid"
  fi
  # A window started beside a serving launcher opens none.
  if [[ "${2:-}" == --inner ]]; then
    second_start_ends window-2 "$tmp/data"
    sleep 1
    [[ $(windows) -eq 0 ]] || fail "a window opened beside the serving launcher"
  fi
  still_serving "$first" "$first_address" "window after serving"
  stop "$first"
}

# Serving beside a window.
if [[ "${2:-}" == --inner ]]; then
  TARNWICK_DATA="$tmp/data" "$launcher" >"$tmp/window-1.log" 2>&1 &
  window=$!
  pids+=("$window")
  for _ in $(seq 1 120); do
    [[ $(windows) -ge 1 ]] && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.5
  done
  [[ $(windows) -eq 1 ]] || fail "the window did not open: $(cat "$tmp/window-1.log")"
  second_start_ends serve-beside-window "$tmp/data" --serve
  kill -0 "$window" 2>/dev/null || fail "the window's launcher ended"
  [[ $(windows) -eq 1 ]] || fail "after serving was tried: $(windows) windows"
  stop "$window"
else
  echo "no virtual display: the window cases are skipped"
fi

if ((failed)); then
  for f in "$tmp"/*.out "$tmp"/*.err "$tmp"/*.log; do
    [[ -s "$f" ]] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
fi
echo "single instance: a second start on one data directory exits 0 in either mode"
