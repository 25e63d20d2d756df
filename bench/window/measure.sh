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
#                 paint, MB (from /proc/<pid>/smaps_rollup), and of each process; the load
#                 average then (the machine may be shared: compare runs of similar load)
#   steps         every step in ms after the start: the probe's stamps (main, gtk-init, the
#                 start-up hook and its end, the window mapped, the page load's start, commit
#                 and finish, each bound method's first call), the web and network processes'
#                 start (from /proc, 10 ms steps) and the paint
# bench/window/memory.sh prints the memory over time.
# Environment: ORVANLINK_BIN_DIR (default build/bin), PROBE_ENV="VAR=value ..." (extra
# environment for the program, to compare WebKit settings), PAGE_DIR=<folder like
# build/client/frontend/page> (shows that page instead of the embedded one, to compare page changes).
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
N=${1:-1000}
RUNS=${2:-3}
source "$HERE/lib.sh"

# One run: starts the probe, waits for the first card on screen, prints the figures. The
# pixel watched lies on the first card wherever the window is (normal or maximised); before
# the cards it shows the empty screen, the window's #020203 or the page's #050507.
CARD_X=${CARD_X:-300}
CARD_Y=${CARD_Y:-300}
stamp() { awk -v m="$2" '$2 == m {print $1; exit}' "$1"; }
# When a process started, in ms since the epoch (10 ms steps).
started_ms() {
  local ticks up hz
  ticks=$(awk '{print $22}' "/proc/$1/stat" 2>/dev/null) || return
  up=$(cut -d' ' -f1 /proc/uptime)
  hz=$(getconf CLK_TCK)
  echo "$(e2e_now_ms) - ($up - $ticks / $hz) * 1000" | bc -l | cut -d. -f1
}
# Sets WEB and NET to the program's web and network processes, once they exist.
find_helpers() {
  local pid=$1 p comm
  for p in $(tree_pids "$pid"); do
    comm=$(cat "/proc/$p/comm" 2>/dev/null)
    case $comm in
      WebKitWebProces) WEB=$p ;;
      WebKitNetworkPr) NET=$p ;;
    esac
  done
}
run_once() {
  local label=$1 t0 paint pid pss log="$X_TMP/probe-$1.err" WEB= NET= web_start= net_start= m
  t0=$(e2e_now_ms)
  env ${PROBE_ENV:-} "$PROBE" 2>"$log" >/dev/null </dev/null &
  pid=$!
  x_track_pid "$pid"
  # The helper processes' start times, read while they run (they start within a second).
  for _ in $(seq 40); do
    find_helpers "$pid"
    [[ -n $WEB && -z $web_start ]] && web_start=$(started_ms "$WEB")
    [[ -n $NET && -z $net_start ]] && net_start=$(started_ms "$NET")
    [[ -n $web_start && -n $net_start ]] && break
    sleep 0.05
  done
  paint=$("$X_TMP/pixel_wait" "$CARD_X" "$CARD_Y" '!000000,020203,050507' 60000 | cut -d' ' -f1)
  sleep 5
  pss=$(tree_pss "$pid")
  printf '%-6s startup-hook %5s ms  first-script %5s ms  rendered %5s ms  painted %5s ms  pss %6.1f MB (main %.0f web %.0f net %.0f)  load %s\n' \
    "$label" "$(($(stamp "$log" startup) - t0))" "$(($(stamp "$log" Version) - t0))" \
    "$(($(stamp "$log" IsLoggedIn) - t0))" "$((${paint:-0} - t0))" "$(echo "$pss / 1024" | bc -l)" \
    "$(echo "$(pss_of "$pid")0 / 10240" | bc -l)" "$(echo "$(pss_of "$WEB")0 / 10240" | bc -l)" \
    "$(echo "$(pss_of "$NET")0 / 10240" | bc -l)" "$(cut -d' ' -f1 /proc/loadavg)"
  # Every step, in ms after the start: the probe's stamps, the helper processes' starts, the paint.
  {
    awk -v t0="$t0" '$1 ~ /^[0-9]+$/ {print $1 - t0, $2}' "$log"
    [[ -n $web_start ]] && echo "$((web_start - t0)) web-process-started"
    [[ -n $net_start ]] && echo "$((net_start - t0)) network-process-started"
    echo "$((${paint:-0} - t0)) painted"
  } | sort -n | awk '{printf "%s%s %s", (NR > 1 ? ", " : "       steps: "), $2, $1} END {print ""}'
  if [[ $label == run1 ]]; then
    x_shot "${ORVANLINK_ARTIFACT_DIR:-$ROOT/test-artifacts}/e2e/bench-$N.png"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

warm_up_cache
echo "catalog: $N devices, cache.json $(du -k "$DATA/cache.json" | cut -f1) kB; page: ${PAGE_DIR:-embedded}; PROBE_ENV='${PROBE_ENV:-}'"
for i in $(seq "$RUNS"); do run_once "run$i"; done
