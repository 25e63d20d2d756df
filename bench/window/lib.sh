# Shared by the window benchmarks (measure.sh, memory.sh): Xvfb + openbox, a generated
# catalog of $N devices served by the demo server, a data folder that signs in, the page from
# $PAGE_DIR when given, and the process tree's PSS. Source with ROOT, HERE and N set.
export ORVANLINK_SOURCE_DIR=$ROOT
export ORVANLINK_BIN_DIR=${ORVANLINK_BIN_DIR:-$ROOT/build/bin}
PROBE=$ORVANLINK_BIN_DIR/orvanlink_window_probe
[[ -x $PROBE ]] || { echo "build orvanlink_window_probe first" >&2; exit 1; }
source "$ROOT/tests/shell/lib.sh"
source "$ROOT/tests/e2e/e2e_lib.sh"

x_start
cc -O2 -o "$X_TMP/pixel_wait" "$HERE/pixel_wait.c" -lX11 || x_fail "cannot build pixel_wait"

if [[ -n ${PAGE_DIR:-} ]]; then
  {
    echo '<?xml version="1.0" encoding="UTF-8"?><gresources><gresource prefix="/probe/page">'
    (cd "$PAGE_DIR" && find . -type f | sed 's|^\./||' | sort | sed 's|.*|<file compressed="true">&</file>|')
    echo '</gresource></gresources>'
  } >"$X_TMP/page.xml"
  glib-compile-resources --sourcedir="$PAGE_DIR" --target="$X_TMP/page.gresource" "$X_TMP/page.xml" ||
    x_fail "cannot compile the page in $PAGE_DIR"
  PROBE_ENV="${PROBE_ENV:-} ORVANLINK_PROBE_PAGE=$X_TMP/page.gresource"
fi

mkdir -p "$X_TMP/catalog"
"$ORVANLINK_BIN_DIR/orvanlink-gen-catalog" "$N" >"$X_TMP/catalog/catalog.json"
cp -r "$E2E_SAMPLE/photos" "$X_TMP/catalog/photos"
e2e_server "$X_TMP/catalog/catalog.json"
e2e_data_dir demo

# PSS in kB of one process ("" when it is gone).
pss_of() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null; }
# PSS in kB of a process and all its descendants.
tree_pids() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1"); do tree_pids "$p"; done
}
tree_pss() {
  local total=0 p v
  for p in $(tree_pids "$1"); do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
tree_list() {
  local p
  for p in $(tree_pids "$1"); do
    printf '    %-28s %7s kB\n' "$(cat /proc/$p/comm 2>/dev/null)" \
      "$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)"
  done
}

# Fills cache.json: the program signs in already and syncs the catalog once.
warm_up_cache() {
  local warm
  "$PROBE" >/dev/null 2>&1 </dev/null &
  warm=$!
  x_track_pid "$warm"
  full() { [[ $(e2e_json "$DATA/cache.json" 'len(d["devices"])' 2>/dev/null) == "$N" ]]; }
  x_wait_for 60 full || x_fail "the catalog of $N devices was not cached"
  kill "$warm"
  wait "$warm" 2>/dev/null
}
