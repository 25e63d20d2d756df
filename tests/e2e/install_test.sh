#!/usr/bin/env bash
# Install and package: `cmake --install` (with --prefix, and with DESTDIR as `make install`
# would be used for staging) puts the program, the self-test program, the desktop entry and the
# icon in place, and CPack builds a .deb that holds the same files.
set -uo pipefail
BUILD=${ORVANLINK_BUILD_DIR:?}
TMP=$(mktemp -d /tmp/orvanlink-install.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
failures=0
check() {
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name" >&2; failures=$((failures + 1)); fi
}
FILES=(bin/orvanlink bin/orvanlink-selftest share/applications/orvanlink.desktop share/icons/hicolor/scalable/apps/orvanlink.svg)

cmake --install "$BUILD" --prefix "$TMP/prefix" >"$TMP/install1.log" 2>&1 ||
  { cat "$TMP/install1.log" >&2; exit 1; }
for f in "${FILES[@]}"; do check "--prefix installs $f" test -s "$TMP/prefix/$f"; done
check "installed program is executable" test -x "$TMP/prefix/bin/orvanlink"
check "installed self-test is executable" test -x "$TMP/prefix/bin/orvanlink-selftest"
check "desktop entry starts the program by name" grep -qx 'Exec=orvanlink' "$TMP/prefix/share/applications/orvanlink.desktop"
check "desktop entry names the icon" grep -qx 'Icon=orvanlink' "$TMP/prefix/share/applications/orvanlink.desktop"
if command -v desktop-file-validate >/dev/null; then
  check "desktop entry is valid" desktop-file-validate "$TMP/prefix/share/applications/orvanlink.desktop"
fi
check "icon is an SVG document" grep -q '<svg' "$TMP/prefix/share/icons/hicolor/scalable/apps/orvanlink.svg"

DESTDIR="$TMP/stage" cmake --install "$BUILD" --prefix /usr >"$TMP/install2.log" 2>&1 ||
  { cat "$TMP/install2.log" >&2; exit 1; }
for f in "${FILES[@]}"; do check "DESTDIR staging holds usr/$f" test -s "$TMP/stage/usr/$f"; done

# The package, built outside the build tree so repeated runs leave nothing behind there.
(cd "$BUILD" && cpack -G DEB -B "$TMP/pkg") >"$TMP/cpack.log" 2>&1 || { cat "$TMP/cpack.log" >&2; exit 1; }
DEB=$(ls "$TMP"/pkg/*.deb 2>/dev/null | head -n1)
check "cpack built a .deb" test -n "$DEB"
if [[ -n "$DEB" ]]; then
  contents=$(dpkg-deb -c "$DEB")
  for f in "${FILES[@]}"; do check ".deb holds /usr/$f" grep -q " \./usr/$f\$" <<<"$contents"; done
  check ".deb program is executable" grep -q '^-rwxr-xr-x .* \./usr/bin/orvanlink$' <<<"$contents"
  check ".deb self-test is executable" grep -q '^-rwxr-xr-x .* \./usr/bin/orvanlink-selftest$' <<<"$contents"
  check ".deb package name" [ "$(dpkg-deb -f "$DEB" Package)" = orvanlink-launcher ]
  depends=$(dpkg-deb -f "$DEB" Depends)
  check ".deb depends on WebKitGTK" grep -q 'libwebkit2gtk-4.1' <<<"$depends"
  echo "     $(basename "$DEB"): $(du -k "$DEB" | cut -f1) KB; Depends: $depends"
fi
((failures == 0)) || exit 1
echo "all install checks passed"
