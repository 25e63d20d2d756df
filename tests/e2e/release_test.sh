#!/usr/bin/env bash
# What ships is a release: the .deb that `make package` builds holds orvanlink and
# orvanlink-selftest, whose self-test under Xvfb + openbox names a release build and passes;
# neither program carries a test hook (no ORVANLINK_* variable is read); and the program's window
# opens no context menu on a right-click and serves its page to no inspector, not even at the
# address named in WEBKIT_INSPECTOR_HTTP_SERVER. The build tree's development programs show the
# opposite (their self-test names a development build, they carry the hooks, a right-click
# opens the menu), so each check is known to see what it looks for. (A development program
# given that variable serves the page there, but often never shows its window under Xvfb, so
# that side is not checked here.)
#
# Without the test hooks the packaged programs' reachability checks are not held to this
# machine, so nothing they show may name another host: the self-test's catalog has no remote
# entries, and the window runs signed out, with no cached catalog, against a catalog without
# remote entries. Without a session bus the key store keeps its key in a file under this test's
# XDG_DATA_HOME.
#
#   release_test.sh <orvanlink-launcher_<version>_amd64.deb>
#
# ORVANLINK_BIN_DIR and ORVANLINK_SOURCE_DIR name the development build's programs (the demo
# server among them) and the sources.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"

DEB=${1:?usage: release_test.sh <package.deb>}
TITLE="OrvanLink Launcher"
version=$(sed -n 's/^project(orvanlink VERSION \([0-9.]*\).*/\1/p' "$E2E_SOURCE/CMakeLists.txt")

x_start
dpkg-deb -x "$DEB" "$X_TMP/deb" || x_fail "cannot unpack $DEB"
SHIPPED="$X_TMP/deb/usr/bin/orvanlink"
DEV="$E2E_BIN/orvanlink"
unset DBUS_SESSION_BUS_ADDRESS

# --- the self-test program ---------------------------------------------------------------
selftest_out=$(timeout 120 "$X_TMP/deb/usr/bin/orvanlink-selftest" 2>"$X_TMP/selftest.err" </dev/null)
rc=$?
printf '%s\n' "$selftest_out" | sed 's/^/     /'
check "packaged self-test: a release build" \
  test "$(head -n1 <<<"$selftest_out")" = "OrvanLink Launcher $version (rilis): uji mandiri"
check "packaged self-test: status 0" test "$rc" -eq 0
check "packaged self-test: verdict" test "$(tail -n1 <<<"$selftest_out")" = "Uji mandiri berhasil."
dev_out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$E2E_BIN/orvanlink-selftest" 2>/dev/null </dev/null)
check "build tree's self-test: a development build" \
  test "$(head -n1 <<<"$dev_out")" = "OrvanLink Launcher $version (pengembangan): uji mandiri"

# --- no test hooks in what ships ---------------------------------------------------------
# Every environment variable of our own (a placeholder such as __ORVANLINK_METHODS__ is none).
hooks() { grep -aoE '(^|[^_A-Za-z0-9])ORVANLINK_[A-Z0-9_]+' "$@" | grep -aoE 'ORVANLINK_[A-Z0-9_]+' | sort -u; }
shipped_hooks=$(hooks "$SHIPPED" "$X_TMP/deb/usr/bin/orvanlink-selftest")
check "packaged programs read no ORVANLINK_* variable${shipped_hooks:+ (found: $(echo $shipped_hooks))}" \
  test -z "$shipped_hooks"
dev_hooks=$(hooks "$DEV" | tr '\n' ' ')
for hook in ORVANLINK_CA_FILE ORVANLINK_PROTECT_BACKEND ORVANLINK_REACH_LOOPBACK_ONLY ORVANLINK_WEB_CONSOLE; do
  check "development program reads $hook" grep -qw "$hook" <<<"$dev_hooks"
done

# --- the window --------------------------------------------------------------------------
# One device with no remote entries: nothing on screen names a host to check.
python3 -c 'import json, sys; json.dump({"synced_at": "2026-01-01T00:00:00Z", "categories": [],
  "locations": [], "devices": [{"id": "rilis-1", "name": "Perangkat rilis", "status": "online",
  "credentials": []}]}, open(sys.argv[1], "w"))' "$X_TMP/catalog.json"
e2e_server "$X_TMP/catalog.json"
e2e_data_dir "" # signed out: the login gate, the first page anyone at the keyboard sees

# The windows mapped on the screen, one id a line.
viewable() {
  xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done | sort
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# probe <program> <name> [inspector address]: starts the program (with the address in
# WEBKIT_INSPECTOR_HTTP_SERVER when given), right-clicks the page and closes the program again;
# sets MENUS (menu windows the click opened) and TARGETS (pages the address lists).
probe() {
  local prog=$1 name=$2 address=${3:-} pid before
  if [[ -n "$address" ]]; then
    WEBKIT_INSPECTOR_HTTP_SERVER="$address" "$prog" >"$X_TMP/$name.out" 2>"$X_TMP/$name.err" </dev/null &
  else
    "$prog" >"$X_TMP/$name.out" 2>"$X_TMP/$name.err" </dev/null &
  fi
  pid=$!
  x_track_pid "$pid"
  if ! x_wait_window "$TITLE" 60 >/dev/null; then
    x_shot "$ART/release-$name-no-window.png"
    x_fail "$name: no window (running: $(x_running "$pid" && echo yes || echo no); $(cat "$X_TMP/$name.err"))"
  fi
  x_wait_for 30 e2e_gate_shown || x_fail "$name: no login gate"
  before=$(viewable)
  xdotool mousemove $((X_SCREEN_W / 2)) $((X_SCREEN_H - 100)) sleep 0.2 click 3
  sleep 1.5
  MENUS=$(comm -13 <(echo "$before") <(viewable) | while read -r id; do
    xprop -id "$id" _NET_WM_WINDOW_TYPE
  done | grep -c POPUP_MENU)
  x_shot "$ART/release-$name-right-click.png"
  xdotool key Escape
  TARGETS=0
  [[ -n "$address" ]] && TARGETS=$(curl -s -m 5 "http://$address/" | grep -c 'app://orvanlink/')
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  x_wait_for 10 sh -c "! xdotool search --onlyvisible --name '^$TITLE\$' >/dev/null 2>&1" ||
    x_fail "$name: window still shown after the program ended"
}

probe "$DEV" development
check "development: a right-click opens the context menu" [ "$MENUS" -eq 1 ]
probe "$SHIPPED" release "127.0.0.1:$(free_port)"
check "release: a right-click opens no menu" [ "$MENUS" -eq 0 ]
check "release: no inspector serves the page" [ "$TARGETS" -eq 0 ]

((failures == 0)) || exit 1
echo "all release checks passed"
