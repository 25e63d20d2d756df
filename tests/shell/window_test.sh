#!/usr/bin/env bash
# The real shell (shell_demo: the GTK window with a test page and a small method table) under
# Xvfb + openbox, checked from outside: window properties, bridge, events, drag, resize,
# window operations, navigation refusal, quitting, and the error without a display.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/lib.sh"

BIN=${ORVANLINK_BIN_DIR:?}/shell_demo
ART=${ORVANLINK_ARTIFACT_DIR:-$PWD/test-artifacts}/shell
mkdir -p "$ART"
TITLE="OrvanLink Launcher"

# --- no display: Run fails, the program says so on one line and exits 0 -------------------
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$BIN" 2>&1 >/dev/null </dev/null)
rc=$?
check "no display exits 0" test "$rc" -eq 0
check "no display error line" [ "$(printf '%s\n' "$err" | grep -c '^OrvanLink Launcher error: ')" = 1 ]

x_start

# --- an http server for a photo the page must not load itself, and a foreign page ----------
WEB="$X_TMP/web"
mkdir -p "$WEB"
convert -size 8x8 xc:'#10b981' "$WEB/photo.png"
cat >"$WEB/evil.html" <<'EOF'
<script>
const h = window.webkit && window.webkit.messageHandlers;
if (h && h.orvanlink) h.orvanlink.postMessage('Report\n["evil frame reached the bridge"]');
</script>
EOF
x_http_server "$WEB" "$X_TMP/http.log" PORT

# --- start the demo ------------------------------------------------------------------------
REPORT="$X_TMP/report"
: >"$REPORT"
mkfifo "$X_TMP/ctl"
SHELL_DEMO_REPORT="$REPORT" SHELL_DEMO_IMAGE_URL="http://127.0.0.1:$PORT/photo.png" \
  "$BIN" <"$X_TMP/ctl" >"$X_TMP/demo.log" 2>&1 &
DEMO=$!
x_track_pid $DEMO
exec 3>"$X_TMP/ctl"
send() { printf '%s\n' "$*" >&3; }
has() { grep -qxF -- "$1" "$REPORT"; }
await() { x_wait_for "${2:-10}" has "$1"; }

WID=$(x_wait_window "$TITLE" 30) || x_fail "no window titled '$TITLE'"
await "selftest done" 30 || { cat "$REPORT" "$X_TMP/demo.log" >&2; x_fail "page self-test did not finish"; }
x_shot "$ART/01-started.png"

for t in frozen echo no-result reject unknown parallel window-op-while-busy emit-from-thread content-type not-found \
  photo photo-missing photo-while-busy server-image-blocked iframe-blocked window-open-blocked; do
  check "page: $t" has "$t ok"
done
check "start-up hook ran off the UI thread" has "startup ok"
check "foreign frame never reached the bridge" bash -c "! grep -q evil '$REPORT'"
check "no request from the page for a server's image" bash -c "! grep -q photo.png '$X_TMP/http.log'"
check "photos fetched off the UI thread" bash -c "! grep -q 'photo on-ui-thread' '$REPORT'"

# --- the window as described --------------------------------------------------------------
read -r X Y W H < <(x_geometry "$WID")
check "size 1000x640" [ "$W" = 1000 -a "$H" = 640 ]
check "centred" [ "$X" = $(((X_SCREEN_W - 1000) / 2)) -a "$Y" = $(((X_SCREEN_H - 640) / 2)) ]
props=$(xprop -id "$WID")
check "no decoration (motif hints)" grep -q '_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0' <<<"$props"
check "no frame extents" grep -q '_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0' <<<"$props"
check "minimum size 760x480" grep -q 'program specified minimum size: 760 by 480' <<<"$props"
check "no maximum size" bash -c "! grep -q 'maximum size' <<<\"\$0\"" "$props"
# The page paints its body #050507 over the window's own #020203.
pixel=$(import -window "$WID" -crop 1x1+500+600 txt:- 2>/dev/null | tail -n1)
check "page painted (#050507 body)" grep -q 'srgb(5,5,7)' <<<"$pixel"

# --- events from outside threads ----------------------------------------------------------
send 'emit demo:ping {"n":1,"s":"a\"b"}'
check "event arrives" await 'event demo:ping {"n":1,"s":"a\"b"}'
send "emit demo:q\"uote' [true]"
check "odd event name arrives" await 'event quote [true]'

# --- drag the title bar -------------------------------------------------------------------
drag() { # drag <x> <y> <dx> <dy> (window-relative start)
  xdotool mousemove $((X + $1)) $((Y + $2))
  sleep 0.1
  xdotool mousedown 1
  sleep 0.3
  for i in 1 2 3 4 5; do
    xdotool mousemove $((X + $1 + $3 * i / 5)) $((Y + $2 + $4 * i / 5))
    sleep 0.05
  done
  sleep 0.3 # let the window manager apply the last motion before the release
  xdotool mouseup 1
  sleep 0.5
}
drag 300 20 120 70
read -r X2 Y2 W2 H2 < <(x_geometry "$WID")
check "title bar drags the window" [ "$X2" = $((X + 120)) -a "$Y2" = $((Y + 70)) ]
X=$X2 Y=$Y2
drag 150 20 -100 -50 # the no-drag label (x 102..202)
read -r X2 Y2 _ _ < <(x_geometry "$WID")
check "excluded label does not drag" [ "$X2" = "$X" -a "$Y2" = "$Y" ]
drag 300 300 80 40 # page body, outside the title bar
read -r X2 Y2 _ _ < <(x_geometry "$WID")
check "page body does not drag" [ "$X2" = "$X" -a "$Y2" = "$Y" ]

# --- resize from the frameless edges ------------------------------------------------------
drag $((W - 2)) 300 80 0
read -r X2 Y2 W2 H2 < <(x_geometry "$WID")
# How far the window manager follows a fast pointer varies; the edge must resize, in its
# direction only.
check "right edge resizes" [ "$W2" -gt "$W" -a "$H2" = "$H" -a "$X2" = "$X" ]
drag $((W2 - 3)) $((H2 - 3)) -500 -400
read -r X2 Y2 W3 H3 < <(x_geometry "$WID")
check "corner resize stops at the minimum" [ "$W3" = 760 -a "$H3" = 480 ]
x_shot "$ART/02-moved-resized.png"

# --- window operations through the page ---------------------------------------------------
state() { xprop -id "$WID" _NET_WM_STATE; }
send "page ToggleMaximise"
check "toggle maximises" x_wait_for 5 sh -c "xprop -id $WID _NET_WM_STATE | grep -q MAXIMIZED_HORZ"
send "page IsMaximised"
check "IsMaximised true" await "did IsMaximised true"
read -r _ _ W4 H4 < <(x_geometry "$WID")
check "maximised fills the screen" [ "$W4" = "$X_SCREEN_W" -a "$H4" = "$X_SCREEN_H" ]
x_shot "$ART/03-maximised.png"
# The page's own button (a click, not a drag) toggles back.
xdotool mousemove $((X_SCREEN_W - 76)) 24 sleep 0.2 click 1 # btnMax sits at the right end
check "page button click restores" x_wait_for 5 sh -c "! xprop -id $WID _NET_WM_STATE | grep -q MAXIMIZED"
check "button click reached the page" await "clicked btnMax"
send "page IsMaximised"
check "IsMaximised false" await "did IsMaximised false"
send "page MinimiseWindow"
check "minimise" x_wait_for 5 sh -c "xprop -id $WID _NET_WM_STATE | grep -q HIDDEN"
xdotool windowactivate "$WID" 2>/dev/null || xdotool windowmap "$WID"
check "restored after minimise" x_wait_for 5 sh -c "! xprop -id $WID _NET_WM_STATE | grep -q HIDDEN"

# --- navigation away is refused; the page keeps its bridge --------------------------------
send "emit demo:navigate {\"url\":\"http://127.0.0.1:$PORT/evil.html\"}"
sleep 1
send 'emit demo:ping {"n":2}'
check "navigation refused, page still answers" await 'event demo:ping {"n":2}'

# --- quit through the page ends the process with status 0 ---------------------------------
send "page CloseWindow"
demo_gone() { ! x_running "$DEMO"; }
x_wait_for 10 demo_gone || { tail -5 "$REPORT" >&2; x_fail "CloseWindow did not end the process"; }
wait "$DEMO"
rc=$?
check "exit status 0" test "$rc" -eq 0
check "shut-down hook ran" has "shutdown"
exec 3>&-

if ((failures > 0)); then
  echo "--- report" >&2
  cat "$REPORT" >&2
  echo "--- demo output" >&2
  cat "$X_TMP/demo.log" >&2
  exit 1
fi
echo "all window checks passed"
