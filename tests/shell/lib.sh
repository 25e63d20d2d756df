# Helpers for window tests: a private X server with a window manager, cleaned up on every exit.
#
#   source tests/shell/lib.sh
#   x_start                      # Xvfb on a free display + openbox; exports DISPLAY
#   x_track_pid <pid>            # ended (by id) when the test exits
#   x_running <pid>              # true while the process runs (not yet exited)
#   x_wait_window <name> [secs]  # prints the window id once a window with that exact title maps
#   x_geometry <wid>             # prints "X Y W H" (outer position, size)
#   x_shot <file.png>            # screenshot of the whole screen
#   x_wait_for <secs> <cmd...>   # polls until cmd succeeds; fails after secs
#   x_fail <text>                # prints "FAIL: text" and exits 1
#   x_http_server <dir> <log> <var>  # a static http server on 127.0.0.1; its port goes to $var
#   check <name> <cmd...>        # runs cmd, prints "ok   name" or "FAIL name"; counts failures
#
# Tests run with WEBKIT_DISABLE_DMABUF_RENDERER=1 and a throwaway HOME and XDG folders.

# Reachability checks of the program under test only ever connect to 127.0.0.1 (the sample
# catalog names LAN addresses).
export ORVANLINK_REACH_LOOPBACK_ONLY=1

failures=0
check() {
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name" >&2; failures=$((failures + 1)); fi
}

X_PIDS=()
X_TMP=""
X_SCREEN_W=1280
X_SCREEN_H=800

x_cleanup() {
  local pid
  for ((i = ${#X_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${X_PIDS[$i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  X_PIDS=()
  [[ -n "$X_TMP" && -d "$X_TMP" ]] && rm -rf "$X_TMP"
  X_TMP=""
}
trap x_cleanup EXIT
trap 'exit 130' INT TERM HUP

x_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

x_track_pid() { X_PIDS+=("$1"); }

# True while the process runs (a finished child that was not waited for yet is a zombie).
x_running() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) && [[ -n "$stat" && "$stat" != Z* ]]
}

x_wait_for() {
  local secs=$1
  shift
  local deadline=$((SECONDS + secs))
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

x_start() {
  X_TMP=$(mktemp -d /tmp/orvanlink-x.XXXXXX)
  export HOME="$X_TMP/home" XDG_CONFIG_HOME="$X_TMP/home/.config"
  export XDG_CACHE_HOME="$X_TMP/home/.cache" XDG_DATA_HOME="$X_TMP/home/.local/share"
  export XDG_RUNTIME_DIR="$X_TMP/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  unset WAYLAND_DISPLAY
  # Xvfb picks a free display itself and writes its number to the given descriptor.
  local dpy_file="$X_TMP/display"
  Xvfb -displayfd 9 -screen 0 "${X_SCREEN_W}x${X_SCREEN_H}x24" -nolisten tcp -noreset \
    9>"$dpy_file" >"$X_TMP/xvfb.log" 2>&1 &
  x_track_pid $!
  x_wait_for 10 test -s "$dpy_file" || x_fail "Xvfb did not start: $(cat "$X_TMP/xvfb.log")"
  export DISPLAY=":$(head -n1 "$dpy_file")"
  openbox --sm-disable >"$X_TMP/openbox.log" 2>&1 &
  x_track_pid $!
  x_wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    x_fail "openbox did not start: $(cat "$X_TMP/openbox.log")"
}

x_wait_window() {
  local name=$1 secs=${2:-20} wid=""
  local deadline=$((SECONDS + secs))
  while ((SECONDS < deadline)); do
    wid=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n1)
    [[ -n "$wid" ]] && { echo "$wid"; return 0; }
    sleep 0.1
  done
  return 1
}

x_geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width:/ {w=$NF} /^  Height:/ {h=$NF} END {print x, y, w, h}'
}

x_shot() {
  mkdir -p "$(dirname "$1")"
  import -window root "$1" 2>/dev/null || echo "note: screenshot $1 failed" >&2
}

# Runs in the test's own shell, never inside $(...): a server started in a command
# substitution would be tracked by the subshell only and outlive the test.
x_http_server() {
  python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$2" 2>&1 &
  x_track_pid $!
  x_wait_for 10 grep -q 'port' "$2" || x_fail "http server for $1 did not start"
  printf -v "$3" '%s' "$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$2" | head -n1)"
}
