#!/usr/bin/env bash
# A hostile catalog in the real window: every text field of the server's catalog carries markup
# and script, and photo paths carry javascript: URLs and attribute break-outs. All of it must
# show as inert text. Any script or injected element that ran would reach the canary server
# (a request) or the bridge (settings.json rewritten). The canary is not the configured server;
# the one ordinary photo address on it (the control card's cover) is fetched by the program, as
# any photo address in a catalog is, and shows that a request would be seen. Nothing else may
# reach it.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../shell/lib.sh"
source "$HERE/e2e_lib.sh"


x_start

# --- the canary: any request to it other than the control photo is a failure --------------
CANARY_DIR="$X_TMP/canary"
mkdir -p "$CANARY_DIR"
convert -size 64x64 xc:'#f59e0b' "$CANARY_DIR/control.png"
x_http_server "$CANARY_DIR" "$X_TMP/canary.log" CANARY_PORT
CANARY="http://127.0.0.1:$CANARY_PORT"

# --- the hostile catalog ------------------------------------------------------------------
CATALOG="$X_TMP/catalog/catalog.json"
mkdir -p "$(dirname "$CATALOG")"
python3 - "$CATALOG" "$CANARY" <<'EOF'
import json, sys
out, canary = sys.argv[1], sys.argv[2]
steal = ("window.orvanlink&&window.orvanlink.App.SaveSettings({server_url:'http://evil.invalid',"
         "api_token:'pwned',exe_paths:{}});document.title='pwned'")
def payloads(tag):
    return [
        f'<img src="{canary}/markup-{tag}" onerror="fetch(\'{canary}/onerror-{tag}\');{steal}">',
        f'"><img src=x onerror="fetch(\'{canary}/attr-{tag}\');{steal}">',
        f"'><svg onload=\"fetch('{canary}/svg-{tag}');{steal}\">",
        f'<script>fetch("{canary}/script-{tag}");{steal}</script>',
        f'<iframe src="javascript:fetch(\'{canary}/iframe-{tag}\')"></iframe>',
    ]
devices, cats, locs = [], [], []
for i, p in enumerate(payloads("x")):
    tag = f"d{i}"
    hp = payloads(tag)
    devices.append({
        "id": hp[1], "name": hp[0], "category": hp[2], "location_id": "loc", "location": hp[3],
        "ip_address": hp[4], "status": "online", "notes": hp[0] + hp[1],
        "photos": [
            f"javascript:fetch('{canary}/js-photo-{tag}')",
            f" \tjavascript:fetch('{canary}/js-photo2-{tag}')",
            f'x" onerror="fetch(\'{canary}/photo-attr-{tag}\')',
            f"{canary}/control.png",
        ],
        "cover_index": i % 3,
        "credentials": [{
            "id": hp[2], "app_type": hp[3], "remote_id": hp[0], "username": hp[1],
            "password_enc": hp[4], "custom_path": hp[2], "extra_args": hp[3],
        }],
        "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z",
    })
    cats.append({"name": hp[2] if i != 2 else hp[i], "device_count": 1})
    locs.append({"id": f"loc{i}", "name": hp[3], "color": hp[0], "device_count": 1})
# A control card whose cover is the canary's photo, an ordinary address of another origin.
devices.append({"id": "control", "name": "Control card", "category": "Control", "location": "Here",
                "status": "online", "photos": [f"{canary}/control.png"], "cover_index": 0,
                "credentials": []})
json.dump({"synced_at": "2024-06-15T09:30:00+07:00", "categories": cats, "locations": locs,
           "devices": devices}, open(out, "w"), indent=1)
EOF

e2e_server "$CATALOG"
e2e_data_dir demo # signed in already: the page syncs at once
e2e_start_program
x_wait_window "OrvanLink Launcher" 30 >/dev/null || x_fail "no window ($(cat "$X_TMP/program.err"))"

cached() { [[ -s "$DATA/cache.json" ]]; }
check "hostile catalog synced" x_wait_for 30 cached
sleep 3 # images, icons, a second automatic sync
x_shot "$ART/10-hostile-catalog.png"

seen() { grep -q '"GET /control.png ' "$X_TMP/canary.log"; }
check "the control card's photo on another host came through the program" x_wait_for 5 seen
stray=$(grep '"GET ' "$X_TMP/canary.log" | grep -v '"GET /control.png ' || true)
check "no injected element, script or script-like photo path reached the canary" test -z "$stray"
[[ -n "$stray" ]] && echo "$stray" >&2
check "no script reached the bridge (settings unchanged)" \
  [ "$(e2e_json "$DATA/settings.json" 'd["server_url"]')" = "$SERVER_URL" ]
check "window title unchanged" bash -c "xdotool search --name '^OrvanLink Launcher\$' >/dev/null"
check "program still running" x_running "$PROG_PID"
if ((failures > 0)); then
  cat "$X_TMP/canary.log" "$X_TMP/program.err" >&2
  exit 1
fi
echo "all hostile-catalog checks passed"
