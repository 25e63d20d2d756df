#!/usr/bin/env bash
# Windows stage: cross-build every library and test suite with mingw-w64 (preset "windows")
# and run them under Wine with a fresh prefix. The wine server is started before CTest with all
# its output sent away (otherwise CTest waits on its inherited pipes after each test) and is
# stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build-windows
JOBS="${JOBS:-2}"

for tool in x86_64-w64-mingw32-g++-posix wine wineserver wineboot Xvfb dotnet; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows-test: $tool is missing (packages g++-mingw-w64-x86-64-posix, wine, wine64, xvfb; the .NET SDK)" >&2
    exit 1
  fi
done

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$JOBS"

export WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts in a fresh prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

XVFB_PID=""
DPY_FILE=$(mktemp)
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null; fi
  rm -f "$DPY_FILE"
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

# The window shell's tests make real windows: Wine needs an X display (a private Xvfb, no
# window manager), there before the prefix starts its desktop process.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset 9>"$DPY_FILE" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s "$DPY_FILE" ]] && break; sleep 0.1; done
[[ -s "$DPY_FILE" ]] || { echo "windows-test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$DPY_FILE")"
unset WAYLAND_DISPLAY

# A persistent server (-p) keeps the prefix ready between the test programs. `wineserver -w`
# also ends the prefix's service processes; one throw-away program starts them again here, with
# their output sent away, instead of inside the first test (where CTest would wait on them).
{ wineboot -i && wineserver -w && wineserver -p && wine cmd.exe /c exit; } >/dev/null 2>&1 </dev/null

# The test preset leaves out the page and window tests: they need the Linux web view and
# browser and run in the native stage.
ctest --preset windows -j "$JOBS" "$@"

# The installer, built from the exe above and installed in a Wine prefix of its own.
bash scripts/windows-msi-test.sh
