#!/usr/bin/env bash
# `make run`: starts the demo catalog server on 127.0.0.1:8012 (unless one already listens
# there) and opens the program with a demo data folder inside the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
# ORVANLINK_BUILD_DIR picks another build tree (tests use their own); the demo data folder lives
# inside it.
BUILD_DIR=$(realpath -m "${ORVANLINK_BUILD_DIR:-build}")
BIN=$BUILD_DIR/bin
DEMO_DIR=$BUILD_DIR/demo-data
ADDR=127.0.0.1:8012

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "make run needs a display (X11 or Wayland); for a headless machine try: xvfb-run -a make run" >&2
fi

server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

if (exec 3<>/dev/tcp/127.0.0.1/8012) 2>/dev/null; then
  echo "A catalog server already listens on $ADDR; using it."
else
  "$BIN/orvanlink-demo-server" --listen "$ADDR" \
    --catalog tools/demo-server/sample/catalog.json \
    --accounts tools/demo-server/sample/accounts.json >/dev/null &
  server_pid=$!
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/8012) 2>/dev/null && break
    sleep 0.1
  done
fi

# The program's data folder comes from APPDATA (joined with "OrvanLink").
mkdir -p "$DEMO_DIR/OrvanLink"
chmod 700 "$DEMO_DIR/OrvanLink"
if [[ ! -f "$DEMO_DIR/OrvanLink/settings.json" ]]; then
  # A plain token is accepted on reading and stored protected at the next write.
  printf '{\n  "server_url": "http://%s",\n  "api_token": "demo-token"\n}' "$ADDR" \
    >"$DEMO_DIR/OrvanLink/settings.json"
  chmod 600 "$DEMO_DIR/OrvanLink/settings.json"
fi

echo "Demo catalog server: http://$ADDR  (data folder: $DEMO_DIR/OrvanLink)"
echo "Sign in with the demo account:  user: demo   password: demo123"
APPDATA="$DEMO_DIR" "$BIN/orvanlink"
