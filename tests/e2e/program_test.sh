#!/usr/bin/env bash
# The real program (App + GTK shell + embedded page) against the real demo server, under Xvfb +
# openbox, checked from outside: the window, the deferred maximise, no core dumps, signing in
# through the login gate by typing, the synced and protected cache, the cards on screen,
# quitting through the page's close button, and the error line without a display.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"

TITLE="OrvanLink Launcher"

# --- no display: one error line on stderr, status 0, whatever the command line says --------
# The program reads no options: the ones earlier versions had start it like any other argument.
nd=$(mktemp -d /tmp/orvanlink-e2e-nd.XXXXXX)
for args in "" "--version" "--self-test" "--help --version -x"; do
  # shellcheck disable=SC2086 # the words of $args are the arguments
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$nd" APPDATA="$nd" "$E2E_BIN/orvanlink" $args \
    2>&1 >"$nd/out" </dev/null)
  rc=$?
  check "no display [$args]: exit status 0" test "$rc" -eq 0
  check "no display [$args]: exactly one line, the error line" \
    bash -c '[[ $(printf "%s\n" "$0" | wc -l) == 1 && "$0" == "OrvanLink Launcher error: "?* ]]' "$err"
  check "no display [$args]: nothing on stdout" test ! -s "$nd/out"
done
rm -rf "$nd"
echo "     no-display line: $err"

x_start
e2e_server "$E2E_SAMPLE/catalog.json"
e2e_data_dir ""
e2e_start_program

# --- the window ---------------------------------------------------------------------------
WID=$(x_wait_window "$TITLE" 30) || x_fail "no window titled '$TITLE' ($(cat "$X_TMP/program.err"))"
T_MAPPED=$(($(e2e_now_ms) - PROG_T0))
maximised() {
  xprop -id "$WID" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_MAXIMIZED_HORZ' &&
    xprop -id "$WID" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_MAXIMIZED_VERT'
}
check "maximised soon after start" x_wait_for 10 maximised
echo "     window seen after $T_MAPPED ms, maximised after $(($(e2e_now_ms) - PROG_T0)) ms (polled)"
read -r X Y W H < <(x_geometry "$WID")
check "maximised window fills the screen" [ "$X $Y $W $H" = "0 0 $X_SCREEN_W $X_SCREEN_H" ]
props=$(xprop -id "$WID")
check "no decoration (motif hints)" grep -q '_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0' <<<"$props"
check "no frame extents" grep -q '_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0' <<<"$props"

# --- no core dumps: the program holds the protection key and passwords --------------------
core_limits() { awk '/^Max core file size/ {print $5, $6}' "/proc/$PROG_PID/limits"; }
check "core size limit 0 (soft and hard)" [ "$(core_limits)" = "0 0" ]

# --- the login gate -----------------------------------------------------------------------
check "login gate shown" x_wait_for 30 e2e_gate_shown
x_shot "$ART/01-login-gate.png"
# Still maximised once the page has booted (its own boot check must not undo the program's).
check "still maximised after the page booted" maximised

settings_user() { e2e_json "$DATA/settings.json" 'd.get("logged_in_user","")'; }

# A wrong password: the server refuses, nothing is stored, the gate stays.
e2e_type_login "$WID" demo wrong-password
sleep 2
check "refused sign-in stores no user" [ -z "$(settings_user)" ]
check "gate still shown after a refusal" e2e_gate_shown
x_shot "$ART/02-login-refused.png"

# The right password (the field keeps what was typed after a refusal).
xdotool key ctrl+a
xdotool type --delay 20 "demo123"
xdotool key Return
signed_in() { [[ $(settings_user 2>/dev/null) == demo ]]; }
check "sign-in writes logged_in_user" x_wait_for 15 signed_in
token=$(e2e_json "$DATA/settings.json" 'd.get("api_token","")')
check "token stored protected" bash -c '[[ "$0" == olp1:* ]]' "$token"
check "plain token no longer in settings.json" bash -c "! grep -q '$E2E_TOKEN' '$DATA/settings.json'"
check "no password in settings.json" bash -c "! grep -q 'demo123' '$DATA/settings.json'"

# --- the catalog synced and cached --------------------------------------------------------
CACHE="$DATA/cache.json"
cached() { [[ -s "$CACHE" ]] && [[ $(e2e_json "$CACHE" 'len(d["devices"])' 2>/dev/null) -gt 0 ]]; }
check "catalog synced into cache.json" x_wait_for 20 cached
check "cache.json is private (0600)" [ "$(stat -c %a "$CACHE")" = 600 ]
want=$(e2e_json "$E2E_SAMPLE/catalog.json" 'len(d["devices"])')
check "cache holds the whole sample catalog ($want devices)" \
  [ "$(e2e_json "$CACHE" 'len(d["devices"])')" = "$want" ]
# Every non-empty password of the sample catalog must be absent from the file, in the clear.
mapfile -t passwords < <(e2e_json "$E2E_SAMPLE/catalog.json" \
  '"\n".join(sorted({c["password_enc"] for x in d["devices"] for c in (x.get("credentials") or []) if c.get("password_enc")}))')
check "sample catalog has passwords to look for (${#passwords[@]})" [ "${#passwords[@]}" -gt 0 ]
leaked=()
for p in "${passwords[@]}"; do grep -qF -- "$p" "$CACHE" && leaked+=("$p"); done
check "no plain password in cache.json" [ "${#leaked[@]}" -eq 0 ]
check "cached passwords in protected form" \
  [ "$(e2e_json "$CACHE" 'all(c["password_enc"].startswith("olp1:") for x in d["devices"] for c in (x.get("credentials") or []) if c.get("password_enc"))')" = true ]

# The cards: the gate is gone and the title bar shows again (its logo is no longer #050507).
cards_shown() { [[ $(e2e_pixel 30 24) != "5,5,7" ]] && ! e2e_gate_shown; }
check "gate closed after signing in" x_wait_for 10 cards_shown
sleep 1.5 # photos and icons
x_shot "$ART/03-cards.png"
check "still maximised after signing in" maximised

# --- the page's close button ends the program with status 0 -------------------------------
# The close button is the last of the window buttons at the right end of the 48 px title bar.
xdotool mousemove $((X_SCREEN_W - 16 - 16)) 24 sleep 0.2 click 1
prog_gone() { ! x_running "$PROG_PID"; }
check "close button ends the program" x_wait_for 10 prog_gone
if prog_gone; then
  wait "$PROG_PID"
  rc=$?
  check "exit status 0" test "$rc" -eq 0
fi
check "nothing on stderr" test ! -s "$X_TMP/program.err"

if ((failures > 0)); then
  echo "--- program stderr" >&2
  cat "$X_TMP/program.err" >&2
  echo "--- settings.json" >&2
  cat "$DATA/settings.json" >&2
  exit 1
fi
echo "all end-to-end checks passed"
