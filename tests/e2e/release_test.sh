#!/usr/bin/env bash
# What ships is a release: the program inside the .deb that `make package` builds says so
# (--version), and its window under Xvfb + openbox opens no context menu on a right-click and
# serves its page to no inspector, not even at the address named in WEBKIT_INSPECTOR_HTTP_SERVER.
# The build tree's development program opens the menu (Inspect Element) on the same click, so
# the check is known to see it. (A development program given that variable serves the page
# there, but often never shows its window under Xvfb, so that side is not checked here.)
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

check "packaged program: a release build" \
  [ "$("$SHIPPED" --version)" = "OrvanLink Launcher $version (rilis)" ]
check "build tree's program: a development build" \
  [ "$("$DEV" --version)" = "OrvanLink Launcher $version (pengembangan)" ]

e2e_server "$E2E_SAMPLE/catalog.json"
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
