#!/usr/bin/env bash
# Start-up time and memory of the real window, under Xvfb + openbox, with a generated catalog of
# N devices (default 1000) served by the demo server. Figures only, never pass/fail.
#
#   bench/window/measure.sh [devices] [runs]
#
# Per run (after one warm-up run that signs in and fills cache.json):
#   startup-hook  ms from process start to App's start-up hook (the window exists)
#   first-script  ms to the page's first bound call (its boot; the page script is running)
#   rendered      ms to the page's first call after it rendered the cached catalog (IsLoggedIn)
#   painted       ms until the first card is on screen (a pixel of the first card)
#   pss           PSS of the whole process tree (program + WebKit helpers) 5 s after the
#                 paint, MB (from /proc/<pid>/smaps_rollup)
# Environment: ORVANLINK_BIN_DIR (default build/bin), PROBE_ENV="VAR=value ..." (extra
# environment for the program, to compare WebKit settings), PAGE_DIR=<folder like
# build/client/frontend/page> (shows that page instead of the embedded one, to compare page changes).
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export ORVANLINK_SOURCE_DIR=$ROOT
export ORVANLINK_BIN_DIR=${ORVANLINK_BIN_DIR:-$ROOT/build/bin}
N=${1:-1000}
RUNS=${2:-3}
source "$ROOT/tests/shell/lib.sh"
source "$ROOT/tests/e2e/e2e_lib.sh"
PROBE=$ORVANLINK_BIN_DIR/orvanlink_window_probe
[[ -x $PROBE ]] || x_fail "build orvanlink_window_probe first"

x_start
cc -O2 -o "$X_TMP/pixel_wait" "$HERE/pixel_wait.c" -lX11 || x_fail "cannot build pixel_wait"

if [[ -n ${PAGE_DIR:-} ]]; then
  {
    echo '<?xml version="1.0" encoding="UTF-8"?><gresources><gresource prefix="/probe/page">'
    (cd "$PAGE_DIR" && find . -type f | sed 's|^\./||' | sort | sed 's|.*|<file compressed="true">&</file>|')
    echo '</gresource></gresources>'
  } >"$X_TMP/page.xml"
  glib-compile-resources --sourcedir="$PAGE_DIR" --target="$X_TMP/page.gresource" "$X_TMP/page.xml" ||
    x_fail "cannot compile the page in $PAGE_DIR"
  PROBE_ENV="${PROBE_ENV:-} ORVANLINK_PROBE_PAGE=$X_TMP/page.gresource"
fi

mkdir -p "$X_TMP/catalog"
"$ORVANLINK_BIN_DIR/orvanlink-gen-catalog" "$N" >"$X_TMP/catalog/catalog.json"
cp -r "$E2E_SAMPLE/photos" "$X_TMP/catalog/photos"
e2e_server "$X_TMP/catalog/catalog.json"
e2e_data_dir demo

# PSS in kB of a process and all its descendants.
tree_pids() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1"); do tree_pids "$p"; done
}
tree_pss() {
  local total=0 p v
  for p in $(tree_pids "$1"); do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
tree_list() {
  local p
  for p in $(tree_pids "$1"); do
    printf '    %-28s %7s kB\n' "$(cat /proc/$p/comm 2>/dev/null)" \
      "$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)"
  done
}

# One run: starts the probe, waits for the first card on screen, prints the figures. The
# pixel watched lies on the first card wherever the window is (normal or maximised); before
# the cards it shows the empty screen, the window's #020203 or the page's #050507.
CARD_X=${CARD_X:-300}
CARD_Y=${CARD_Y:-300}
stamp() { awk -v m="$2" '$2 == m {print $1; exit}' "$1"; }
run_once() {
  local label=$1 t0 paint pid pss log="$X_TMP/probe-$1.err"
  t0=$(e2e_now_ms)
  env ${PROBE_ENV:-} "$PROBE" 2>"$log" >/dev/null </dev/null &
  pid=$!
  x_track_pid "$pid"
  paint=$("$X_TMP/pixel_wait" "$CARD_X" "$CARD_Y" '!000000,020203,050507' 60000 | cut -d' ' -f1)
  sleep 5
  pss=$(tree_pss "$pid")
  printf '%-6s startup-hook %5s ms  first-script %5s ms  rendered %5s ms  painted %5s ms  pss %6.1f MB\n' \
    "$label" "$(($(stamp "$log" startup) - t0))" "$(($(stamp "$log" Version) - t0))" \
    "$(($(stamp "$log" IsLoggedIn) - t0))" "$((${paint:-0} - t0))" "$(echo "$pss / 1024" | bc -l)"
  if [[ $label == run1 ]]; then
    x_shot "${ORVANLINK_ARTIFACT_DIR:-$ROOT/test-artifacts}/e2e/bench-$N.png"
    tree_list "$pid"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Warm-up: signs in already; sync the catalog into cache.json.
"$E2E_BIN/orvanlink" >/dev/null 2>&1 </dev/null &
warm=$!
x_track_pid "$warm"
full() { [[ $(e2e_json "$DATA/cache.json" 'len(d["devices"])' 2>/dev/null) == "$N" ]]; }
x_wait_for 60 full || x_fail "the catalog of $N devices was not cached"
kill "$warm"
wait "$warm" 2>/dev/null
echo "catalog: $N devices, cache.json $(du -k "$DATA/cache.json" | cut -f1) kB; page: ${PAGE_DIR:-embedded}; PROBE_ENV='${PROBE_ENV:-}'"
for i in $(seq "$RUNS"); do run_once "run$i"; done
