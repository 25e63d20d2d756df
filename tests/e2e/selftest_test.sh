#!/usr/bin/env bash
# orvanlink-selftest as a person runs it on a PC: under Xvfb + openbox it names the version and
# the build's kind, every check holds and the status is 0, the user's own data folder is
# untouched and the temporary one is gone; without a display the window check fails with the
# reason and the status is 1.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"

x_start
export TMPDIR="$X_TMP/tmp"
mkdir -p "$TMPDIR"
# The user's own data: the self-test must leave it as it is.
export APPDATA="$X_TMP/appdata"
mkdir -p "$APPDATA/OrvanLink"
echo '{"server_url":"http://catalog.example:8012"}' >"$APPDATA/OrvanLink/settings.json"
before=$(cd "$APPDATA" && find . -exec stat -c '%n %s %Y' {} + | sort)

out=$(timeout 120 "$E2E_BIN/orvanlink-selftest" 2>"$X_TMP/selftest.err" </dev/null)
rc=$?
printf '%s\n' "$out" | sed 's/^/     /'
check "self-test: status 0" test "$rc" -eq 0
version=$(sed -n 's/^project(orvanlink VERSION \([0-9.]*\).*/\1/p' "$E2E_SOURCE/CMakeLists.txt")
check "self-test: the version and kind first" \
  test "$(head -n1 <<<"$out")" = "OrvanLink Launcher $version (pengembangan): uji mandiri"
for name in "server uji di 127.0.0.1" "jendela dan web view" "halaman dimuat dan memanggil program" \
  "sinkron katalog dari server uji" "kebijakan halaman (Content-Security-Policy)" \
  "gambar dari alamat lain ditolak" "foto perangkat lewat program"; do
  check "self-test: $name" grep -qF "OK    $name" <<<"$out"
done
check "self-test: no failed check" bash -c '! grep -q "^GAGAL" <<<"$0"' "$out"
check "self-test: verdict" bash -c '[[ $(tail -n1 <<<"$0") == "Uji mandiri berhasil." ]]' "$out"
check "self-test: the user's data folder untouched" \
  test "$before" = "$(cd "$APPDATA" && find . -exec stat -c '%n %s %Y' {} + | sort)"
check "self-test: its temporary folder removed" \
  bash -c '[[ -z $(find "$0" -maxdepth 1 -name "orvanlink-self-test-*") ]]' "$TMPDIR"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$E2E_BIN/orvanlink-selftest" 2>/dev/null </dev/null)
rc=$?
printf '%s\n' "$out" | sed 's/^/     /'
check "no display: status 1" test "$rc" -eq 1
check "no display: the window check says why" grep -q '^GAGAL jendela dan web view: .*display' <<<"$out"
check "no display: verdict" bash -c '[[ $(tail -n1 <<<"$0") == "Uji mandiri GAGAL." ]]' "$out"

((failures == 0)) || exit 1
echo "all self-test checks passed"
