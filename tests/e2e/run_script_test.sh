#!/usr/bin/env bash
# `make run` (scripts/run.sh) under Xvfb: it starts the demo server on 127.0.0.1:8012, opens the
# window with its demo data folder, and stopping the program stops the server it started; a
# server that already listened there is used and left running.
# The address is fixed by `make run`, so the test is skipped (status 77) when something else
# already listens on it.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"

listening() { (exec 3<>/dev/tcp/127.0.0.1/8012) 2>/dev/null; }
if listening; then
  echo "skip: something already listens on 127.0.0.1:8012"
  exit 77
fi

x_start
# A build tree of our own whose bin/ is the real one, so the demo data folder that run.sh
# keeps inside the build tree is a throw-away one.
export ORVANLINK_BUILD_DIR="$X_TMP/build"
mkdir -p "$ORVANLINK_BUILD_DIR"
ln -s "$E2E_BIN" "$ORVANLINK_BUILD_DIR/bin"

# start_run <log>: run.sh in a process group of its own (as a terminal would run it), with
# SIGINT at its default (a background job of this script would inherit it ignored). On exit
# the whole group is ended: run.sh itself only acts on a signal once the program has ended.
RUN_GROUPS=()
end_groups() {
  local g
  for g in "${RUN_GROUPS[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  x_cleanup
}
trap end_groups EXIT
start_run() {
  setsid env --default-signal=INT bash "$E2E_SOURCE/scripts/run.sh" >"$1" 2>&1 </dev/null &
  RUN_PID=$!
  RUN_GROUPS+=("$RUN_PID")
  x_track_pid "$RUN_PID"
}
run_gone() { ! x_running "$RUN_PID"; }
server_child() { pgrep -P "$RUN_PID" -f 'orvanlink-demo-server'; }
stopped() { [[ -n "$1" ]] && ! kill -0 "$1" 2>/dev/null; }
# Alt+F4 through the window manager, as a user would close the frameless window.
close_window() { xdotool windowactivate --sync "$1" key alt+F4 2>/dev/null; }

# --- 1. nothing listens: run.sh starts the server, the program stops it (Alt+F4) -----------
start_run "$X_TMP/run1.log"
WID=$(x_wait_window "OrvanLink Launcher" 30) || { cat "$X_TMP/run1.log" >&2; x_fail "run.sh opened no window"; }
SERVER=$(server_child)
check "run.sh started the demo server" test -n "$SERVER"
check "the demo server listens on 8012" x_wait_for 5 listening
check "the demo account is printed" grep -q 'user: demo   password: demo123' "$X_TMP/run1.log"
check "demo settings written" test -f "$ORVANLINK_BUILD_DIR/demo-data/OrvanLink/settings.json"
settings_user() { e2e_json "$ORVANLINK_BUILD_DIR/demo-data/OrvanLink/settings.json" 'd.get("logged_in_user","")'; }
# The login gate is what a newcomer sees; signing in with the printed account gets the catalog.
check "the login gate is shown" x_wait_for 30 e2e_gate_shown
e2e_type_login "$WID" demo demo123
signed_in() { [[ $(settings_user 2>/dev/null) == demo ]]; }
check "signed in with the printed account" x_wait_for 15 signed_in
cached() { [[ -s "$ORVANLINK_BUILD_DIR/demo-data/OrvanLink/cache.json" ]]; }
check "catalog synced from the demo server" x_wait_for 15 cached
sleep 1.5
x_shot "$ART/20-make-run.png"
close_window "$WID"
check "closing the window ends run.sh" x_wait_for 15 run_gone
check "the demo server it started is stopped" stopped "$SERVER"
check "8012 is free again" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/8012) 2>/dev/null"
((failures == 0)) || x_fail "first run did not end cleanly"

# --- 2. Ctrl+C in the terminal (SIGINT to the whole group) also stops the server ------------
start_run "$X_TMP/run2.log"
x_wait_window "OrvanLink Launcher" 30 >/dev/null || x_fail "second run opened no window"
SERVER=$(server_child)
check "second run started the demo server" test -n "$SERVER"
kill -INT -- "-$RUN_PID"
check "Ctrl+C ends run.sh" x_wait_for 15 run_gone
check "Ctrl+C stops the demo server it started" stopped "$SERVER"

# --- 3. a server already listens: it is used and left running -----------------------------
"$E2E_BIN/orvanlink-demo-server" --listen 127.0.0.1:8012 >"$X_TMP/own.out" 2>&1 &
OWN=$!
x_track_pid "$OWN"
x_wait_for 10 listening || x_fail "own demo server did not start"
start_run "$X_TMP/run3.log"
WID=$(x_wait_window "OrvanLink Launcher" 30) || x_fail "third run opened no window"
check "run.sh uses the server that listens" grep -q 'already listens' "$X_TMP/run3.log"
check "run.sh started no server of its own" test -z "$(server_child)"
close_window "$WID"
check "closing the window ends run.sh" x_wait_for 15 run_gone
check "a server it did not start keeps running" x_running "$OWN"
check "and still answers" listening

if ((failures > 0)); then
  for f in "$X_TMP"/run*.log; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
fi
echo "all make-run checks passed"
