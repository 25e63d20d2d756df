#!/usr/bin/env bash
# Builds the Windows installer build-windows/OrvanLink-Launcher-<version>-x64.msi with wixl from
# packaging/windows/orvanlink.wxs. Cross-builds orvanlink.exe and orvanlink-selftest.exe first,
# then stages what the package ships: the two programs, WebView2Loader.dll beside them, the
# exe's own icon (for the Start menu and the installed-programs list) and the licence texts of
# everything inside the programs or beside them.
#
# Signing: with ORVANLINK_SIGN_PFX (a PKCS#12 file holding the code-signing certificate and its
# key) and ORVANLINK_SIGN_PASSWORD (that file's password), both programs and the MSI are signed
# with osslsigncode (SHA-256), and time-stamped when ORVANLINK_SIGN_TIMESTAMP_URL names an
# RFC 3161 server. Without ORVANLINK_SIGN_PFX nothing is signed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BUILD_DIR=build-windows
for tool in wixl wrestool cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "package-windows: $tool is missing (packages wixl, icoutils, cmake)" >&2
    exit 1
  fi
done
pfx="${ORVANLINK_SIGN_PFX:-}"
if [[ -n $pfx ]]; then
  if ! command -v osslsigncode >/dev/null 2>&1; then
    echo "package-windows: osslsigncode is missing (package osslsigncode)" >&2
    exit 1
  fi
  if [[ ! -r $pfx || -z ${ORVANLINK_SIGN_PASSWORD+set} ]]; then
    echo "package-windows: ORVANLINK_SIGN_PFX must be a readable PKCS#12 file and ORVANLINK_SIGN_PASSWORD its password" >&2
    exit 1
  fi
fi

# sign <file>: signs it in place. The password reaches osslsigncode through a pipe, never on a
# command line (where other users' process lists would show it) nor in a file.
sign() {
  [[ -n $pfx ]] || return 0
  local ts=()
  if [[ -n ${ORVANLINK_SIGN_TIMESTAMP_URL:-} ]]; then ts=(-ts "$ORVANLINK_SIGN_TIMESTAMP_URL"); fi
  rm -f "$1.signed"
  if ! osslsigncode sign -pkcs12 "$pfx" -readpass <(printf '%s' "$ORVANLINK_SIGN_PASSWORD") \
    -n "OrvanLink Launcher" -h sha256 "${ts[@]}" -in "$1" -out "$1.signed" >/dev/null; then
    rm -f "$1.signed"
    echo "package-windows: signing $1 failed" >&2
    exit 1
  fi
  mv -f "$1.signed" "$1"
  echo "package-windows: signed $1"
}

cmake --preset windows >/dev/null
cmake --build --preset windows --target orvanlink orvanlink-selftest -j "${JOBS:-2}"

version=$(sed -n 's/^project(orvanlink VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
webview2_dir=$(sed -n 's/^ORVANLINK_WEBVIEW2_DIR:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
stage="$BUILD_DIR/msi-stage"
msi="$BUILD_DIR/OrvanLink-Launcher-$version-x64.msi"

rm -rf "$stage"
mkdir -p "$stage/licences"
cp "$BUILD_DIR/bin/orvanlink.exe" "$BUILD_DIR/bin/orvanlink-selftest.exe" \
  "$BUILD_DIR/bin/WebView2Loader.dll" "$stage/"
for exe in orvanlink.exe orvanlink-selftest.exe; do
  # The build keeps debug information (RelWithDebInfo); the installed programs do not need it.
  x86_64-w64-mingw32-strip --strip-all "$stage/$exe"
  sign "$stage/$exe"
done
wrestool -x --type=group_icon "$stage/orvanlink.exe" >"$stage/orvanlink.ico"
if [[ ! -s "$stage/orvanlink.ico" ]]; then
  echo "package-windows: orvanlink.exe carries no icon" >&2
  exit 1
fi

# What the exe carries: the mingw-w64 runtime and winpthreads, libstdc++ and libgcc (linked
# statically), RapidJSON (compiled in), and the page's Tailwind CSS build and Lucide icons
# (embedded). Beside it: the WebView2 SDK's loader.
licence() {  # licence <name in the package> <source file>
  if [[ ! -s "$2" ]]; then
    echo "package-windows: licence text $2 is missing" >&2
    exit 1
  fi
  cp "$2" "$stage/licences/$1"
}
licence WebView2-SDK.txt "$webview2_dir/LICENSE.txt"
licence WebView2-SDK-notice.txt "$webview2_dir/NOTICE.txt"
licence mingw-w64-runtime.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
licence gcc-runtime.txt /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
licence rapidjson.txt /usr/share/doc/rapidjson-dev/copyright
licence tailwindcss.txt client/frontend/node_modules/tailwindcss/LICENSE
licence lucide.txt client/frontend/node_modules/lucide/LICENSE

# wixl looks up the sources relative to the working directory.
(cd "$stage" && wixl --arch x64 --define Version="$version" \
  --output "../$(basename "$msi")" "$root/packaging/windows/orvanlink.wxs")
sign "$msi"
echo "package-windows: $msi ($(stat -c %s "$msi") bytes)"
