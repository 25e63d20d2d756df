#!/usr/bin/env bash
# The title bar of the real window stays usable while nobody is signed in: over the login gate,
# its minimise button iconifies the window, its maximise button restores it, a press on the bar
# drags it, a double click on the bar maximises and restores it, and its close button ends the
# program (status 0). The program is started with an option an earlier version had: it reads
# none, so it changes nothing.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"

TITLE="OrvanLink Launcher"

x_start
e2e_server "$E2E_SAMPLE/catalog.json"
e2e_data_dir ""
e2e_start_program --self-test

WID=$(x_wait_window "$TITLE" 30) || x_fail "no window titled '$TITLE' ($(cat "$X_TMP/program.err"))"
maximised() {
  xprop -id "$WID" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_MAXIMIZED_HORZ' &&
    xprop -id "$WID" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_MAXIMIZED_VERT'
}
check "maximised soon after start" x_wait_for 10 maximised
check "login gate shown" x_wait_for 30 e2e_gate_shown
# The title bar shows above the gate: its logo (emerald) at the left end of the 48 px bar.
logo_shown() { [[ $(e2e_pixel 30 24) != "5,5,7" ]]; }
check "title bar visible over the gate" logo_shown
x_shot "$ART/gate-01-title-bar.png"

# The window buttons at the right end of the bar: 32 px each, 4 px apart, 16 px from the edge.
button_x() { echo $(($1 - 16 - 16 - (2 - $2) * 36)); } # button_x <window width> <0 min|1 max|2 close>
click_at() { xdotool mousemove "$1" "$2" sleep 0.2 click 1; }

# --- minimise -----------------------------------------------------------------------------
iconic() { xprop -id "$WID" WM_STATE 2>/dev/null | grep -q 'Iconic'; }
click_at "$(button_x "$X_SCREEN_W" 0)" 24
check "minimise over the gate iconifies the window" x_wait_for 5 iconic
xdotool windowactivate --sync "$WID" 2>/dev/null || xdotool windowmap "$WID"
shown() { ! iconic; }
check "window shown again" x_wait_for 5 shown

# --- maximise / restore, then drag by the bar ----------------------------------------------
click_at "$(button_x "$X_SCREEN_W" 1)" 24
not_maximised() { ! maximised; }
check "maximise button over the gate restores the window" x_wait_for 5 not_maximised
sleep 0.5
read -r X Y W H < <(x_geometry "$WID")
xdotool mousemove $((X + 400)) $((Y + 20)) sleep 0.1 mousedown 1 sleep 0.3
for i in 1 2 3 4 5; do xdotool mousemove $((X + 400 + 12 * i)) $((Y + 20 + 8 * i)); sleep 0.05; done
sleep 0.3
xdotool mouseup 1
sleep 0.5
read -r X2 Y2 _ _ < <(x_geometry "$WID")
check "title bar over the gate drags the window" [ "$X2" = $((X + 60)) -a "$Y2" = $((Y + 40)) ]
x_shot "$ART/gate-02-restored.png"

# --- a double click on the bar maximises, and another restores ------------------------------
xdotool mousemove $((X2 + 400)) $((Y2 + 20)) sleep 0.2 click --repeat 2 --delay 60 1
check "double click on the title bar maximises" x_wait_for 5 maximised
sleep 0.5
xdotool mousemove 400 20 sleep 0.2 click --repeat 2 --delay 60 1
check "another double click restores" x_wait_for 5 not_maximised
sleep 0.5
read -r X2 Y2 W _ < <(x_geometry "$WID")

# --- close --------------------------------------------------------------------------------
click_at $((X2 + $(button_x "$W" 2))) $((Y2 + 24))
prog_gone() { ! x_running "$PROG_PID"; }
check "close button over the gate ends the program" x_wait_for 10 prog_gone
if prog_gone; then
  wait "$PROG_PID"
  rc=$?
  check "exit status 0" test "$rc" -eq 0
fi
check "nothing on stderr" test ! -s "$X_TMP/program.err"
check "nothing on stdout" test ! -s "$X_TMP/program.out"

if ((failures > 0)); then
  echo "--- program stderr" >&2
  cat "$X_TMP/program.err" >&2
  exit 1
fi
echo "all gate window checks passed"
