#!/usr/bin/env bash
# Memory of the real window over time, under Xvfb + openbox, with a generated catalog of N
# devices (default 1000) served by the demo server and the page's 5-second syncs running.
# Figures only, never pass/fail.
#
#   bench/window/memory.sh [devices] [minutes] [interval-seconds]
#
# After one warm-up run that signs in and fills cache.json, starts the program (the probe of
# measure.sh), waits for the first card on screen and prints PSS in MB per process (main,
# web, network) and of the whole tree, and the tree's private memory, 5 s after the paint and
# then every interval (default 30 s) until the given minutes (default 10) have passed, with the
# load average (the machine may be shared: a busy machine slows syncs, not memory).
# PROBE_ENV and PAGE_DIR as in measure.sh.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
N=${1:-1000}
MINUTES=${2:-10}
EVERY=${3:-30}
source "$HERE/lib.sh"

warm_up_cache
echo "catalog: $N devices, cache.json $(du -k "$DATA/cache.json" | cut -f1) kB; page: ${PAGE_DIR:-embedded}; PROBE_ENV='${PROBE_ENV:-}'"

log="$X_TMP/probe.err"
t0=$(e2e_now_ms)
env ${PROBE_ENV:-} "$PROBE" 2>"$log" >/dev/null </dev/null &
pid=$!
x_track_pid "$pid"
paint=$("$X_TMP/pixel_wait" "${CARD_X:-300}" "${CARD_Y:-300}" '!000000,020203,050507' 60000 | cut -d' ' -f1)
echo "painted $((${paint:-0} - t0)) ms after start"

mb() { echo "${1:-0} / 1024" | bc -l; }
# Memory of a process that no other process shares (kB). PSS also counts a share of the
# libraries' pages, which shrinks while other programs map the same libraries (another WebKit
# program on the machine): compare private figures across runs on a shared machine.
private_of() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null; }
sample() {
  local main=0 web=0 net=0 total=0 priv=0 p v
  for p in $(tree_pids "$pid"); do
    v=$(pss_of "$p")
    v=${v:-0}
    total=$((total + v))
    priv=$((priv + $(private_of "$p")))
    case $(cat "/proc/$p/comm" 2>/dev/null) in
      WebKitWebProces) web=$((web + v)) ;;
      WebKitNetworkPr) net=$((net + v)) ;;
      *) [[ $p == "$pid" ]] && main=$v ;;
    esac
  done
  printf 't %5d s  total %6.1f MB  main %6.1f  web %6.1f  net %6.1f  private %6.1f  load %s\n' \
    "$1" "$(mb "$total")" "$(mb "$main")" "$(mb "$web")" "$(mb "$net")" "$(mb "$priv")" \
    "$(cut -d' ' -f1 /proc/loadavg)"
}
sleep 5
sample 5
end=$((MINUTES * 60))
for ((t = EVERY; t <= end; t += EVERY)); do
  target=$((${paint:-t0} + t * 1000))
  now=$(e2e_now_ms)
  ((target > now)) && sleep "$(echo "($target - $now) / 1000" | bc -l)"
  kill -0 "$pid" 2>/dev/null || x_fail "the program ended"
  sample "$t"
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
