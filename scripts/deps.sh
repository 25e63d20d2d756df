#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent: when all
# packages are present it only checks and returns in well under a second.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  rapidjson-dev libsodium-dev libsecret-1-dev libcurl4-openssl-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  dbus dbus-x11 gnome-keyring
  xvfb xauth openbox xdotool imagemagick x11-utils
  chromium nodejs npm openssl
  clang-16 libclang-rt-16-dev clang-tidy-16
  bc python3 curl file procps dpkg-dev
  freerdp2-x11 freerdp2-shadow-x11 winpr-utils tigervnc-viewer tigervnc-standalone-server tigervnc-tools
  openssh-server openssh-client
)
if [[ "${ORVANLINK_WINDOWS:-1}" == "1" ]]; then
  DEB_PACKAGES+=(g++-mingw-w64-x86-64-posix wine wine64 wixl msitools icoutils osslsigncode)
fi

# The Windows shell's WebView2 SDK is a NuGet package, restored by the windows build with the
# .NET SDK's `dotnet` client, which is not a Debian package: it must already be on the machine.
if [[ "${ORVANLINK_WINDOWS:-1}" == "1" ]] && ! command -v dotnet >/dev/null; then
  echo "deps: the .NET SDK (dotnet) is missing; the Windows build restores the WebView2 SDK with it" >&2
fi

SUDO=""
if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi

# One query for all packages: a package is missing unless it is listed as installed (the
# query fails when it does not know a package, which only means that one is missing).
installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "${DEB_PACKAGES[@]}" 2>/dev/null || true; } |
  awk -F: '$NF == "install ok installed" {print $1}' | tr '\n' ' ') "
missing=()
for p in "${DEB_PACKAGES[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
# node/npm may come from outside Debian on some machines; do not reinstall them then.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages for the page build and page tests (pinned by package-lock.json).
if [[ -f client/frontend/package.json ]]; then
  if [[ ! -d client/frontend/node_modules ]] || [[ client/frontend/package-lock.json -nt client/frontend/node_modules/.package-lock.json ]]; then
    echo "deps: npm ci (client/frontend)"
    (cd client/frontend && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
