#!/usr/bin/env bash
# Tries the application offline, against the loopback stand-ins instead of the
# real services: builds a try-out build (the only kind that lets the
# QUILLMERE_SERVICE_URL and QUILLMERE_SERVICE_CA_FILE variables point the app
# at another service), starts the fake maker's service on 127.0.0.1 with a
# sign-in user (merchant@example.com, code 123456) and scripted replies, trusts
# its certificate authority, and opens the window with its own data folder
# (build/offline/sandbox), so the real sign-in and projects stay untouched.
#
#   scripts/try-offline.sh [--fresh]     --fresh starts from an empty data folder
#
# What can be tried grows with the application: today the window opens and
# shows the account status the fake service answers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build/offline
sandbox=$(pwd)/$build/sandbox
if [ "${1:-}" = "--fresh" ]; then rm -rf "$sandbox"; shift; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TESTS=OFF -DQM_BENCH=OFF \
  -DQM_SERVICE_OVERRIDE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillmere qm_fake_service_server

mkdir -p "$sandbox/data" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
cat >"$sandbox/replies.json" <<'JSON'
{
  "/ai/tiers": {"status": 200, "body": {"tiers": [
    {"id": "everyday", "label": "Everyday", "hint": "Quick edits", "spec": "sonnet@low", "cost": "1x"}]}},
  "/ai/credits": {"status": 200, "body": {"monthly": 1000, "packs": 0, "total": 1000}}
}
JSON

service_out=$sandbox/service.out
"$build/testing/fake_service/qm_fake_service_server" --script "$sandbox/replies.json" \
  --user user-offline --email merchant@example.com --code 123456 >"$service_out" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^cert_file=' "$service_out" && break; sleep 0.1; done
base_url=$(sed -n 's/^base_url=//p' "$service_out")
ca_file=$(sed -n 's/^ca_file=//p' "$service_out")
cert_file=$(sed -n 's/^cert_file=//p' "$service_out")
[ -n "$base_url" ] || { echo "[offline] the fake service didn't start" >&2; exit 1; }
echo "[offline] fake service at $base_url; sign in as merchant@example.com with code 123456"

# The quick-check window accepts the service's own certificate, in its own web context.
export QUILLMERE_SERVICE_URL=$base_url QUILLMERE_SERVICE_CA_FILE=$ca_file QUILLMERE_SERVICE_CERT_FILE=$cert_file
export XDG_DATA_HOME=$sandbox/data XDG_RUNTIME_DIR=$sandbox/runtime
app=$build/apps/desktop/quillmere
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[offline] no display: starting the window on a virtual display (Xvfb)"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
else
  "$app" "$@"
fi
