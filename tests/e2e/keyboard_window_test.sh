#!/usr/bin/env bash
# Finding and starting a device from the keyboard in the real window (GTK + WebKitGTK): Ctrl+K
# opens the palette, typing finds the device, Enter starts its entry (a recorder stands in for
# the tool) and the launch lands among the user's recent launches on disk; then "/" and the
# arrow keys in the grid, and Enter on a card starts its first entry.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"

TITLE="OrvanLink Launcher"

x_start
e2e_server "$E2E_SAMPLE/catalog.json"
e2e_data_dir "demo"
TOOL="$X_TMP/tools/AnyDesk"
mkdir -p "$(dirname "$TOOL")" "$X_TMP/rec"
cp "$E2E_BIN/orvanlink-test-recorder" "$TOOL"
chmod 755 "$TOOL"
printf '{\n  "server_url": "%s",\n  "api_token": "%s",\n  "logged_in_user": "demo",\n  "exe_paths": {"AnyDesk": "%s"}\n}\n' \
  "$SERVER_URL" "$E2E_TOKEN" "$TOOL" >"$DATA/settings.json"
export ORVANLINK_RECORD_DIR="$X_TMP/rec"
e2e_start_program

WID=$(x_wait_window "$TITLE" 30) || x_fail "no window titled '$TITLE' ($(cat "$X_TMP/program.err"))"
CACHE="$DATA/cache.json"
cached() { [[ -s "$CACHE" ]] && [[ $(e2e_json "$CACHE" 'len(d["devices"])' 2>/dev/null) -gt 0 ]]; }
check "catalog synced" x_wait_for 30 cached
cards_shown() { [[ $(e2e_pixel 30 24) != "5,5,7" ]] && ! e2e_gate_shown; }
check "catalog shown, no gate" x_wait_for 15 cards_shown
sleep 1
xdotool windowactivate --sync "$WID" 2>/dev/null

records() { ls "$X_TMP/rec" 2>/dev/null | grep -c '\.json$'; }
# The recorder's arguments of its newest record hold the given remote ID.
launched_with() { grep -l -- "$1" "$X_TMP/rec"/*.json >/dev/null 2>&1; }
lists_file() { ls "$DATA"/userlists-*.json 2>/dev/null | head -n1; }
recent_is() {
  local f
  f=$(lists_file)
  [[ -n $f ]] && [[ $(e2e_json "$f" '",".join(r["entry_id"] for r in d["recents"])' 2>/dev/null) == "$1" ]]
}

# --- the palette: Ctrl+K, type, Enter -------------------------------------------------------
xdotool key ctrl+k
sleep 0.5
xdotool type --delay 30 "kasir lantai 2 jakarta anydesk"
sleep 0.8
x_shot "$ART/keyboard-01-palette.png"
xdotool key Return
check "Enter in the palette starts the AnyDesk entry" x_wait_for 15 launched_with 719659571
check "the launch is a recent launch on disk" x_wait_for 10 recent_is rem-003-2
f=$(lists_file)
check "the lists file is private (0600)" [ "$(stat -c %a "$f")" = 600 ]
sleep 1
x_shot "$ART/keyboard-02-launched.png"

# --- the grid: "/" focuses the search, typing filters, ArrowDown to the card, Enter ----------
xdotool key slash
sleep 0.3
xdotool type --delay 30 "NAS Arsip Surabaya"
sleep 1.2
before=$(records)
xdotool key Down
sleep 0.3
xdotool key Return
more_records() { (($(records) > before)); }
check "Enter on the focused card starts its first entry" x_wait_for 15 more_records
check "that entry is the card's AnyDesk ID" x_wait_for 5 launched_with 708579269
check "recents newest first" x_wait_for 10 recent_is rem-017-1,rem-003-2
x_shot "$ART/keyboard-03-grid.png"

check "nothing on stderr" test ! -s "$X_TMP/program.err"
if ((failures > 0)); then
  echo "--- program stderr" >&2
  cat "$X_TMP/program.err" >&2
  exit 1
fi
echo "all keyboard window checks passed"
