#!/usr/bin/env bash
# The Settings view in WebKitGTK, the window's engine, under a virtual
# display: every column of its panels starts at the same height, in a window
# of two columns and one of three.
#
#   settings_columns_test.sh <tarnwick-launcher> <webkit_page_probe>
set -u
launcher=$1
probe=$2

if [[ "${3:-}" != --inner ]]; then
  for tool in xvfb-run xauth; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is missing: the test is skipped (scripts/deps installs it)"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 2000x1100x24" "$0" "$launcher" "$probe" --inner
fi

tmp=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -- -"$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -m 700 "$tmp/run"
# Nothing the launcher fetches leaves the machine; the throw-away folders
# hold its data, keys and caches.
TARNWICK_DATA="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/share" \
  XDG_CACHE_HOME="$tmp/cache" http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 \
  HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 TARNWICK_ONLINE=http://127.0.0.1:9 \
  setsid "$launcher" --serve >"$tmp/out" 2>"$tmp/err" &
pid=$!
url=
for _ in $(seq 1 120); do
  url=$(sed -n 's/^Serving \(http:\/\/127\.0\.0\.1:[^ ]*\)$/\1/p' "$tmp/out" | head -n 1)
  [[ -n "$url" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
if [[ -z "$url" ]]; then
  echo "FAIL: the launcher printed no address"; cat "$tmp/out" "$tmp/err"; exit 1
fi

# Accepts the terms, opens Settings and answers the top of the first panel
# of each column, by the column's left edge.
read -r -d '' script <<'JS'
const wait = async (what, find) => {
  for (let i = 0; i < 600; i++) {
    const found = find();
    if (found) return found;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
};
const button = (selector, text) => [...document.querySelectorAll(selector)].find((b) => b.textContent.trim().startsWith(text));
(await wait("the terms", () => button("button", "Accept and continue"))).click();
await wait("the terms to close", () => !document.querySelector("dialog[open]"));
(await wait("the rail", () => button("nav.rail button.item", "Settings"))).click();
await wait("the panels", () => document.querySelectorAll(".sections > .panel").length >= 8);
await document.fonts.ready;
await new Promise((r) => setTimeout(r, 300));
const tops = {};
for (const panel of document.querySelectorAll(".sections > .panel")) {
  const box = panel.getBoundingClientRect();
  tops[Math.round(box.left)] ??= Math.round(box.top);
}
return JSON.stringify(tops);
JS

failed=0
for size in "1280 800 2" "1900 1000 3"; do
  read -r width height columns <<<"$size"
  # The page is on loopback: the probe itself goes to it directly.
  answer=$(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY "$probe" "$url" "$width" "$height" "$script")
  rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "FAIL: the probe at ${width}x${height} exited $rc"; failed=1; continue
  fi
  tops=$(printf '%s' "$answer" | tr -d '{}"' | tr ',' '\n' | cut -d: -f2 | sort -u)
  count=$(printf '%s' "$answer" | tr -d '{}"' | tr ',' '\n' | grep -c :)
  if [[ $count -ne $columns ]]; then
    echo "FAIL: at ${width}x${height} the panels stand in $count columns, not $columns: $answer"; failed=1
  elif [[ $(printf '%s\n' "$tops" | wc -l) -ne 1 ]]; then
    echo "FAIL: at ${width}x${height} the columns start at different heights: $answer"; failed=1
  else
    echo "${width}x${height}: $columns columns starting at $tops"
  fi
done
exit $failed
