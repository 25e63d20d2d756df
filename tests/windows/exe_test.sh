#!/usr/bin/env bash
# The real orvanlink.exe under Wine (run by the windows stage, which provides WINEPREFIX and an
# X display): the program as built, and a start without the WebView2 runtime, which must say
# why on standard error, show its error box (closed here by the documented test switch
# ORVANLINK_TEST_CLOSE_ERROR_BOX=1) and exit 0 by itself; `--version` names the build's kind;
# `--self-test` without the runtime ends by itself, without a box, with its report (the cause
# named) on standard output, redirected to a file or a pipe, and status 1.
set -uo pipefail
BIN=${ORVANLINK_BIN_DIR:?}
EXE=$BIN/orvanlink.exe
failures=0
check() {
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name" >&2; failures=$((failures + 1)); fi
}

# --- the program as built: GUI subsystem, manifest, version, the loader beside it -----------
headers=$(x86_64-w64-mingw32-objdump -p "$EXE")
check "GUI subsystem" grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"
check "per-monitor-v2 manifest" grep -aq 'PerMonitorV2' "$EXE"
check "version resource" grep -aq 'O.r.v.a.n.L.i.n.k. .L.a.u.n.c.h.e.r' "$EXE"
check "loader beside the exe" test -f "$BIN/WebView2Loader.dll"
# Everything else is linked statically; the WebView2 loader is loaded at run time.
foreign_dlls=$(grep 'DLL Name' <<<"$headers" | grep -iv -e kernel32 -e user32 -e gdi32 -e ole32 \
  -e shell32 -e shlwapi -e dwmapi -e advapi32 -e crypt32 -e winhttp -e msvcrt -e ws2_32 -e bcrypt \
  -e netapi32)
check "only system DLLs imported" test -z "$foreign_dlls"

# --- the build's kind (this tree's ORVANLINK_RELEASE), before any window or web view ----------
version=$(timeout 60 wine "$EXE" --version 2>/dev/null </dev/null | tr -d '\r')
check "--version: $ORVANLINK_VERSION_LINE" test "$version" = "${ORVANLINK_VERSION_LINE:?}"

# --- no runtime ----------------------------------------------------------------------------
tmp=$(mktemp -d /tmp/orvanlink-exe.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
start=$SECONDS
ORVANLINK_TEST_CLOSE_ERROR_BOX=1 timeout 60 wine "$EXE" >"$tmp/out" 2>"$tmp/err.crlf" </dev/null
rc=$?
tr -d '\r' <"$tmp/err.crlf" >"$tmp/err"  # the C runtime writes text mode line ends
echo "no runtime: exit $rc after $((SECONDS - start)) s"
check "no runtime exits 0 by itself" test "$rc" -eq 0
check "no runtime error line" grep -qx 'OrvanLink Launcher error: runtime WebView2 tidak ditemukan' "$tmp/err"
check "nothing else on stderr" test "$(grep -c . "$tmp/err")" -eq 1
check "nothing on stdout" test ! -s "$tmp/out"

# --- no loader: reported the same way -------------------------------------------------------
mkdir -p "$tmp/bare"
cp "$EXE" "$tmp/bare/"
ORVANLINK_TEST_CLOSE_ERROR_BOX=1 timeout 60 wine "$tmp/bare/orvanlink.exe" >/dev/null 2>"$tmp/err2.crlf" </dev/null
rc=$?
tr -d '\r' <"$tmp/err2.crlf" >"$tmp/err2"
check "no loader exits 0" test "$rc" -eq 0
check "no loader error line" grep -qx 'OrvanLink Launcher error: WebView2Loader.dll tidak ditemukan di folder program' "$tmp/err2"

# --- the self-test without the runtime: no box to press (none is pressed here) --------------
users="${WINEPREFIX:?}/drive_c/users"
# What the self-test could leave: its temporary folders, or something in the user's own data
# and web-view folders. (Other tests running beside this one make folders of their own under
# the temporary folder, so nothing wider is compared.)
selftest_traces() {
  find "$users" \( -iname 'orvanlink-self-test-*' -o -ipath '*/AppData/Roaming/OrvanLink*' \
    -o -ipath '*/AppData/Local/OrvanLink*' \) | sort
}
data_before=$(selftest_traces)
start=$SECONDS
timeout 60 wine "$EXE" --self-test >"$tmp/self.crlf" 2>"$tmp/self.err" </dev/null
rc=$?
tr -d '\r' <"$tmp/self.crlf" >"$tmp/self"
sed 's/^/     /' "$tmp/self"
echo "self-test: exit $rc after $((SECONDS - start)) s"
check "self-test: status 1, by itself" test "$rc" -eq 1
check "self-test: the version line first" test "$(head -n1 "$tmp/self")" = "$ORVANLINK_VERSION_LINE: uji mandiri"
check "self-test: its server started" grep -q '^OK    server uji di 127.0.0.1: http://127.0.0.1:[0-9]' "$tmp/self"
check "self-test: the window check names the missing runtime" \
  grep -qx 'GAGAL jendela dan web view: runtime WebView2 tidak ditemukan' "$tmp/self"
check "self-test: verdict" test "$(tail -n1 "$tmp/self")" = "Uji mandiri GAGAL."
check "self-test: nothing on stderr" test ! -s "$tmp/self.err"
check "self-test: its temporary folder removed, the user's data untouched" \
  test "$(selftest_traces)" = "$data_before"
# A GUI program's standard output through a pipe.
piped=$(timeout 60 wine "$EXE" --self-test 2>/dev/null </dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}")
rc=$?
check "self-test through a pipe: status 1" test "$rc" -eq 1
check "self-test through a pipe: the report" \
  grep -qx 'GAGAL jendela dan web view: runtime WebView2 tidak ditemukan' <<<"$piped"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
