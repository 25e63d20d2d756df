# Helpers for end-to-end tests of the real program: the demo catalog server on a free port and a
# throw-away data folder. Source after tests/shell/lib.sh and x_start (which set HOME and XDG).
#
#   e2e_server <catalog.json> [accounts.json]  # starts the demo server; sets SERVER_URL, SERVER_PID
#   e2e_data_dir [logged_in_user]              # APPDATA folder with settings.json; sets APPDATA, DATA
#   e2e_start_program [args...]                # starts the program; sets PROG_PID, PROG_T0 (ms)
#   e2e_now_ms                                 # milliseconds since the epoch
#   e2e_pixel <x> <y>                          # "r,g,b" of a screen pixel
#   e2e_screen_txt <WxH+X+Y>                   # pixels of a part of the screen as text
#   e2e_gate_shown                             # true while the login gate fills the window below its title bar
#   e2e_json <file> <python expression of d>   # evaluates an expression over the parsed file
#   e2e_type_login <wid> <user> <password>     # types into the login gate and submits
# ART is the folder for screenshots.

E2E_SOURCE=${ORVANLINK_SOURCE_DIR:?}
E2E_BIN=${ORVANLINK_BIN_DIR:?}
E2E_SAMPLE="$E2E_SOURCE/tools/demo-server/sample"
# The program stores the key that protects secrets next to the data (no keyring in tests).
export ORVANLINK_PROTECT_BACKEND=file
# The demo server's API token.
E2E_TOKEN=demo-token
ART=${ORVANLINK_ARTIFACT_DIR:-$PWD/test-artifacts}/e2e
mkdir -p "$ART"

e2e_now_ms() { date +%s%3N; }

e2e_server() {
  local catalog=$1 accounts=${2:-$E2E_SAMPLE/accounts.json}
  local log="$X_TMP/server.out"
  "$E2E_BIN/orvanlink-demo-server" --listen 127.0.0.1:0 --catalog "$catalog" \
    --accounts "$accounts" >"$log" 2>"$X_TMP/server.err" &
  SERVER_PID=$!
  x_track_pid "$SERVER_PID"
  x_wait_for 10 grep -q '^listening on ' "$log" ||
    x_fail "demo server did not start: $(cat "$X_TMP/server.err")"
  SERVER_URL=$(sed -n 's/^listening on //p' "$log" | head -n1)
}

e2e_data_dir() {
  local user=${1:-}
  export APPDATA="$X_TMP/appdata"
  DATA="$APPDATA/OrvanLink"
  mkdir -p "$DATA"
  chmod 700 "$DATA"
  # A plain token is accepted on reading; the program stores it protected at its next write.
  printf '{\n  "server_url": "%s",\n  "api_token": "%s",\n  "logged_in_user": "%s"\n}\n' \
    "$SERVER_URL" "$E2E_TOKEN" "$user" >"$DATA/settings.json"
  chmod 600 "$DATA/settings.json"
}

e2e_start_program() {
  PROG_T0=$(e2e_now_ms)
  "$E2E_BIN/orvanlink" "$@" >"$X_TMP/program.out" 2>"$X_TMP/program.err" </dev/null &
  PROG_PID=$!
  x_track_pid "$PROG_PID"
}

# e2e_type_login <wid> <user> <password>: types into the login gate and submits.
e2e_type_login() {
  xdotool windowactivate --sync "$1" 2>/dev/null
  sleep 0.3 # the page focuses the user name input 80 ms after showing the gate
  xdotool type --delay 20 "$2"
  xdotool key Tab
  xdotool type --delay 20 "$3"
  xdotool key Return
}

e2e_pixel() {
  e2e_screen_txt "1x1+$1+$2" | sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p' | tail -n1
}

# e2e_screen_txt <geometry>: the pixels of a part of the screen, one "x,y: (r,g,b) ..." a line.
e2e_screen_txt() {
  import -window root -crop "$1" +repage -depth 8 txt:- 2>/dev/null
}

e2e_json() {
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); r=eval(sys.argv[2]); print(r if not isinstance(r,bool) else str(r).lower())' "$1" "$2"
}

# The gate covers the (maximised) window below the title bar in the page's #050507, the search
# row's clear button (#1b2030, right end of the row below the bar) included; its "Masuk" button
# is an emerald bar that the screen's centre column crosses.
e2e_gate_shown() {
  [[ $(e2e_pixel $((X_SCREEN_W - 37)) 85) == "5,5,7" ]] || return 1
  local column
  column=$(e2e_screen_txt "1x${X_SCREEN_H}+$((X_SCREEN_W / 2))+0")
  grep -Eq 'srgb\((1[0-9]|2[0-9]|3[0-9]),(1[5-9][0-9]|2[0-2][0-9]),(1[0-4][0-9])\)' <<<"$column"
}
