#!/bin/sh
# Runs protect_posix_test against a real Secret Service: a private session bus, an unlocked
# gnome-keyring, and fresh HOME and XDG folders that are removed afterwards.
set -eu
test_bin="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 0700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" ORVANLINK_EXPECT_KEYRING=1
unset ORVANLINK_PROTECT_BACKEND APPDATA DISPLAY
# The daemon started here lives on the private bus and ends with it.
dbus-run-session -- sh -c '
  printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0"' "$test_bin"
