#!/usr/bin/env bash
# The real programs under Wine (run by the windows stage, which provides WINEPREFIX and an X
# display), which has no WebView2 runtime:
# - orvanlink.exe and orvanlink-selftest.exe as built: subsystems, manifest, version resources,
#   the loader beside them, only system DLLs, and no test hook (no ORVANLINK_* variable read);
# - orvanlink.exe takes no options: with or without the ones earlier versions had, a start
#   without the runtime shows its error box (pressed here by orvanlink-test-box-presser, as a
#   person would), writes the one error line to standard error and exits 0;
# - orvanlink-selftest.exe prints the version and the build's kind and orvanlink.exe's version
#   resource (read with GetFileVersionInfoW), and without the runtime its report, without a box,
#   with status 1: into a file, through a pipe, in a console (whose code page it leaves as it
#   was, the text shown as written) and to cmd, whose %ERRORLEVEL% is its status.
set -uo pipefail
BIN=${ORVANLINK_BIN_DIR:?}
EXE=$BIN/orvanlink.exe
SELFTEST=$BIN/orvanlink-selftest.exe
PRESSER=$BIN/orvanlink-test-box-presser.exe
VERSION=${ORVANLINK_VERSION:?}
failures=0
check() {
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name" >&2; failures=$((failures + 1)); fi
}
# A Unix path as the Windows programs under Wine name it (drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# The C runtime writes text mode line ends.
unix_text() { tr -d '\r' <"$1" >"$2"; }

tmp=$(mktemp -d /tmp/orvanlink-exe.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# --- the programs as built ------------------------------------------------------------------
for prog in "$EXE" "$SELFTEST"; do
  name=$(basename "$prog")
  headers=$(x86_64-w64-mingw32-objdump -p "$prog")
  if [[ $name == orvanlink.exe ]]; then
    check "$name: GUI subsystem" grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"
  else
    check "$name: console subsystem" grep -q 'Subsystem.*(Windows CUI)' <<<"$headers"
  fi
  check "$name: per-monitor-v2 manifest" grep -aq 'PerMonitorV2' "$prog"
  check "$name: version resource" grep -aq 'O.r.v.a.n.L.i.n.k. .L.a.u.n.c.h.e.r' "$prog"
  check "$name: original file name in it" grep -aq "$(sed 's/./&./g; s/\.$//' <<<"$name")" "$prog"
  # Everything else is linked statically; the WebView2 loader is loaded at run time.
  foreign_dlls=$(grep 'DLL Name' <<<"$headers" | grep -iv -e kernel32 -e user32 -e gdi32 -e ole32 \
    -e shell32 -e shlwapi -e dwmapi -e advapi32 -e crypt32 -e winhttp -e msvcrt -e ws2_32 -e bcrypt \
    -e version -e netapi32)
  check "$name: only system DLLs imported" test -z "$foreign_dlls"
  # As the installer ships it, without the debug information (which names what was inlined).
  x86_64-w64-mingw32-strip --strip-all -o "$tmp/stripped.exe" "$prog"
  hooks=$(grep -aoE '(^|[^_A-Za-z0-9])ORVANLINK_[A-Z0-9_]+' "$tmp/stripped.exe" |
    grep -aoE 'ORVANLINK_[A-Z0-9_]+' | sort -u)
  check "$name: reads no ORVANLINK_* variable${hooks:+ (found: $(echo $hooks))}" test -z "$hooks"
done
check "loader beside the exe" test -f "$BIN/WebView2Loader.dll"

# run_pressed <name> <program> [args...]: the program through the box presser; its status in
# rc, its outputs in $tmp/<name>.out and .err (Unix line ends), its boxes in $tmp/<name>.boxes.
run_pressed() {
  local name=$1 prog=$2
  shift 2
  local start=$SECONDS
  timeout 60 wine "$PRESSER" "$(winpath "$tmp/$name.boxes")" "$(winpath "$prog")" "$@" \
    >"$tmp/$name.out.crlf" 2>"$tmp/$name.err.crlf" </dev/null
  rc=$?
  unix_text "$tmp/$name.out.crlf" "$tmp/$name.out"
  unix_text "$tmp/$name.err.crlf" "$tmp/$name.err"
  echo "     $name: exit $rc after $((SECONDS - start)) s"
}
boxes() { grep -c '^title: ' "$tmp/$1.boxes" 2>/dev/null; }

# --- orvanlink.exe without the runtime, whatever the command line says ----------------------
n=0
for args in "" "--version" "--self-test"; do
  n=$((n + 1))
  # shellcheck disable=SC2086 # the words of $args are the arguments
  run_pressed "plain$n" "$EXE" $args
  label="no runtime [$args]"
  check "$label: exits 0 by itself" test "$rc" -eq 0
  check "$label: the error line" grep -qx 'OrvanLink Launcher error: runtime WebView2 tidak ditemukan' "$tmp/plain$n.err"
  check "$label: nothing else on stderr" test "$(grep -c . "$tmp/plain$n.err")" -eq 1
  check "$label: nothing on stdout" test ! -s "$tmp/plain$n.out"
  check "$label: one box" test "$(boxes "plain$n")" = 1
  check "$label: the box says what to install" grep -q 'Pasang "Microsoft Edge WebView2 Runtime"' "$tmp/plain$n.boxes"
done
check "the box's title" grep -qx 'title: OrvanLink Launcher' "$tmp/plain1.boxes"

# --- no loader: reported the same way -------------------------------------------------------
mkdir -p "$tmp/bare"
cp "$EXE" "$tmp/bare/"
run_pressed bare "$tmp/bare/orvanlink.exe"
check "no loader exits 0" test "$rc" -eq 0
check "no loader error line" grep -qx 'OrvanLink Launcher error: WebView2Loader.dll tidak ditemukan di folder program' "$tmp/bare.err"
check "no loader: the box says to reinstall" grep -q 'Pasang ulang OrvanLink Launcher' "$tmp/bare.boxes"

# --- orvanlink-selftest.exe without the runtime ---------------------------------------------
users="${WINEPREFIX:?}/drive_c/users"
# What the self-test could leave: its temporary folders, or something in the user's own data
# and web-view folders. (Other tests running beside this one make folders of their own under
# the temporary folder, so nothing wider is compared.)
selftest_traces() {
  find "$users" \( -iname 'orvanlink-self-test-*' -o -ipath '*/AppData/Roaming/OrvanLink*' \
    -o -ipath '*/AppData/Local/OrvanLink*' \) | sort
}
# The report's heading: the version and kind, then orvanlink.exe's version resource.
heading() {
  printf '%s\n' "$ORVANLINK_VERSION_LINE: uji mandiri" \
    "orvanlink.exe ($1\\orvanlink.exe): versi produk $VERSION, versi berkas $VERSION.0"
}
data_before=$(selftest_traces)
run_pressed self "$SELFTEST"
sed 's/^/     /' "$tmp/self.out"
check "self-test: status 1, by itself" test "$rc" -eq 1
check "self-test: no box" test "$(boxes self)" = 0
check "self-test: the version, the kind and orvanlink.exe's version first" \
  test "$(head -n2 "$tmp/self.out")" = "$(heading "$(winpath "$BIN")")"
check "self-test: its server started" grep -q '^OK    server uji di 127.0.0.1: http://127.0.0.1:[0-9]' "$tmp/self.out"
check "self-test: the window check names the missing runtime" \
  grep -qx 'GAGAL jendela dan web view: runtime WebView2 tidak ditemukan' "$tmp/self.out"
check "self-test: verdict" test "$(tail -n1 "$tmp/self.out")" = "Uji mandiri GAGAL."
check "self-test: nothing on stderr" test ! -s "$tmp/self.err"
check "self-test: its temporary folder removed, the user's data untouched" \
  test "$(selftest_traces)" = "$data_before"

# Through a pipe.
piped=$(timeout 60 wine "$SELFTEST" 2>/dev/null </dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}")
rc=$?
check "self-test through a pipe: status 1" test "$rc" -eq 1
check "self-test through a pipe: the report" \
  grep -qx 'GAGAL jendela dan web view: runtime WebView2 tidak ditemukan' <<<"$piped"

# In a console set to code page 850, from a folder whose name is not ASCII: the console shows
# the name as written and keeps its code page.
own="$tmp/uji ü"
mkdir -p "$own"
cp "$EXE" "$SELFTEST" "$BIN/WebView2Loader.dll" "$own/"
timeout 60 wine "$BIN/orvanlink-test-console-probe.exe" 850 "$(winpath "$tmp/console.txt")" \
  "$(winpath "$own/orvanlink-selftest.exe")" >/dev/null 2>&1 </dev/null
sed 's/^/     /' "$tmp/console.txt"
check "console: status 1" grep -qx 'status 1' "$tmp/console.txt"
check "console: code page 850 before and after" grep -qx 'code page 850 850' "$tmp/console.txt"
check "console: the heading, the folder's name as written" \
  grep -qxF "$(heading "$(winpath "$own")" | tail -n1)" "$tmp/console.txt"
check "console: the verdict" grep -qx 'Uji mandiri GAGAL.' "$tmp/console.txt"

# cmd waits for it and takes its status as %ERRORLEVEL%.
printf '@echo off\r\n"%s" >NUL 2>NUL\r\necho status=%%ERRORLEVEL%%\r\n' "$(winpath "$SELFTEST")" >"$tmp/run.bat"
cmd_out=$(timeout 60 wine cmd /c "$(winpath "$tmp/run.bat")" 2>/dev/null </dev/null | tr -d '\r')
check "cmd: %ERRORLEVEL% is the status ($cmd_out)" test "$cmd_out" = "status=1"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
