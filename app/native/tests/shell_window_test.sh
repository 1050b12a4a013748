#!/usr/bin/env bash
# The launcher's window under a virtual display: one window titled
# "Tarnwick Client" with the launcher's own icons at 32, 128 and 256 pixels;
# a second start exits 0 and opens none; a data directory
# beneath a regular file ends start-up with 101 and "Failed to setup app:".
#
#   shell_window_test.sh <tarnwick-launcher>
set -u
launcher=$1

if [[ "${2:-}" != --inner ]]; then
  for tool in xvfb-run xwininfo xprop xauth; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is missing: the window test is skipped (scripts/deps installs it)"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$launcher" --inner
fi

tmp=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
windows() { xwininfo -root -tree 2>/dev/null | grep -c '"Tarnwick Client"'; }

mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR="$tmp/run" TARNWICK_DATA="$tmp/data"

"$launcher" >"$tmp/first.log" 2>&1 &
pid=$!
for _ in $(seq 1 120); do
  [[ $(windows) -ge 1 ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
[[ $(windows) -eq 1 ]] || fail "expected one window titled \"Tarnwick Client\", found $(windows)"
wid=$(xwininfo -root -tree 2>/dev/null | awk '/"Tarnwick Client"/ { print $1; exit }')
icons=$(xprop -len 1000000 -id "$wid" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
[[ "$icons" == "Icon (32 x 32) Icon (128 x 128) Icon (256 x 256) " ]] || fail "the window's icons: ${icons:-none}"

timeout 60 "$launcher" --some-argument "another one" >"$tmp/second.log" 2>&1
rc=$?
[[ $rc -eq 0 ]] || fail "the second start exited $rc"
sleep 1
[[ $(windows) -eq 1 ]] || fail "after the second start: $(windows) windows"
kill -0 "$pid" 2>/dev/null || fail "the first launcher ended"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=

mkdir -m 700 "$tmp/run2"
: >"$tmp/plain-file"
XDG_RUNTIME_DIR="$tmp/run2" TARNWICK_DATA="$tmp/plain-file/data" timeout 60 "$launcher" >/dev/null 2>"$tmp/bad.err"
rc=$?
[[ $rc -eq 101 ]] || fail "a data directory beneath a file exited $rc, not 101"
grep -q "^Failed to setup app: " "$tmp/bad.err" || fail "no \"Failed to setup app:\" on standard error: $(cat "$tmp/bad.err")"

if ((failed)); then
  echo "--- first launcher's output"; cat "$tmp/first.log"
  exit 1
fi
echo "window test: one window with its icons, second start exit 0, setup failure exit 101"
