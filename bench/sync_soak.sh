#!/usr/bin/env bash
# Soak: the bridge host's resident memory after each of N syncs of a generated catalog. Every
# round is what the page's 5-second timer does: Sync, then GetDevices, GetCategories and
# GetLocations side by side, all through the host's bound-call path over loopback HTTP. Prints
# one line per sync: the round, VmRSS and VmHWM (peak) of the host in MB a moment after the
# round (the state between two polls), the sync's time in ms.
# Figures only, never pass/fail.
#
#   bench/sync_soak.sh [--devices N] [--syncs N] [--changing 0|1] [--host BIN] [--bin DIR]
#
# --changing 1 serves two generated catalogs in turn, so every sync brings a changed body and
# is decoded and installed in full; with 0 (the default) every sync after the first brings the
# same body, as most polls do.
# --host picks the bridge host (default: the build tree's), so two builds can be compared;
# --bin the build tree's bin folder (demo server, catalog generator).
set -euo pipefail
cd "$(dirname "$0")/.."
DEVICES=10000 SYNCS=100 CHANGING=0 BIN=build/bin HOST=""
while [[ $# -gt 1 ]]; do
  case $1 in
    --devices) DEVICES=$2 ;;
    --syncs) SYNCS=$2 ;;
    --changing) CHANGING=$2 ;;
    --host) HOST=$2 ;;
    --bin) BIN=$2 ;;
    *) echo "usage: $0 [--devices N] [--syncs N] [--changing 0|1] [--host BIN] [--bin DIR]" >&2; exit 2 ;;
  esac
  shift 2
done
HOST=${HOST:-$BIN/orvanlink-bridge-host}

WORK=$(mktemp -d)
DEMO="" BRIDGE=""
cleanup() {
  local rc=$?
  for p in $BRIDGE $DEMO; do kill "$p" 2>/dev/null && { wait "$p" 2>/dev/null || true; }; done
  rm -rf "$WORK"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The first line of a started program, once it is there.
first_line() { for _ in $(seq 300); do [[ -s $1 ]] && { head -n1 "$1"; return; }; sleep 0.1; done; }

"$BIN/orvanlink-gen-catalog" "$DEVICES" 11 >"$WORK/catalog-0.json"
"$BIN/orvanlink-gen-catalog" "$DEVICES" 12 >"$WORK/catalog-1.json"
cp "$WORK/catalog-0.json" "$WORK/catalog.json"
# Puts catalog k in place whole (the server reads the file again when it changes).
serve() { cp "$WORK/catalog-$1.json" "$WORK/next.json" && mv "$WORK/next.json" "$WORK/catalog.json"; }
"$BIN/orvanlink-demo-server" --listen 127.0.0.1:0 --catalog "$WORK/catalog.json" \
  --token bench-token >"$WORK/demo.out" 2>/dev/null &
DEMO=$!
SERVER=$(first_line "$WORK/demo.out" | sed -n 's/^listening on //p')
[[ -n $SERVER ]] || { echo "demo server did not start" >&2; exit 1; }

mkdir -p "$WORK/appdata/OrvanLink"
printf '{"server_url": "%s", "api_token": "bench-token"}' "$SERVER" \
  >"$WORK/appdata/OrvanLink/settings.json"
TOKEN=soak-$RANDOM$RANDOM
APPDATA="$WORK/appdata" HOME="$WORK" XDG_DATA_HOME="$WORK/xdg" ORVANLINK_PROTECT_BACKEND=file \
  ORVANLINK_BRIDGE_TOKEN=$TOKEN "$HOST" >"$WORK/host.out" 2>/dev/null &
BRIDGE=$!
URL=$(first_line "$WORK/host.out" | sed -n 's/^listening on \(http:[^ ]*\) .*/\1/p')
[[ -n $URL ]] || { echo "bridge host did not start" >&2; exit 1; }

call() { curl -sf -o /dev/null -H "X-Bridge-Token: $TOKEN" -d '[]' "$URL/call/$1"; }
mb() { awk -v k="$1:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$BRIDGE/status"; }

# Wait until start-up has read the settings (the first sync is the first round below).
for _ in $(seq 600); do
  curl -sf -H "X-Bridge-Token: $TOKEN" -d '[]' "$URL/call/Status" | grep -q '"has_server_config":true' && break
  sleep 0.1
done

echo "# devices=$DEVICES syncs=$SYNCS changing=$CHANGING host=$HOST"
echo "# sync rss_MB peak_MB sync_ms"
for i in $(seq "$SYNCS"); do
  if [[ $CHANGING == 1 ]]; then serve $((i % 2)); fi
  t0=$(date +%s%N)
  curl -sf -H "X-Bridge-Token: $TOKEN" -d '[]' "$URL/call/Sync" | grep -q '"result"' ||
    { echo "sync $i failed" >&2; exit 1; }
  t1=$(date +%s%N)
  pids=()
  for m in GetDevices GetCategories GetLocations; do call "$m" & pids+=($!); done
  wait "${pids[@]}"
  sleep 0.3
  echo "$i $(mb VmRSS) $(mb VmHWM) $(((t1 - t0) / 1000000))"
done
