#!/usr/bin/env bash
# A long session of the real application (bench/long_session.mjs): requests
# and previews against the fake service and the fake CLI, the web process's
# resident memory at idle before and after. Under Xvfb and a private D-Bus
# session with a throwaway keyring, in a sandbox of its own, and in a network
# namespace of its own where the system allows one (the fake theme dev server
# holds port 9292).
#   bench/long_session.sh <app binary> <npm folder> <fake service program> <result JSON> [minutes (60)] [qm_netns]
set -euo pipefail
app=${1:?app binary}
npm_dir=${2:?npm folder}
fake_service=${3:?fake service program}
result=${4:?result JSON file}
minutes=${5:-60}
netns=${6:-}
app=$(realpath -m "$app") npm_dir=$(realpath -m "$npm_dir") fake_service=$(realpath -m "$fake_service")
result=$(realpath -m "$result")
[[ -z $netns ]] || netns=$(realpath -m "$netns")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

for tool in xvfb-run dbus-run-session WebKitWebDriver gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "long_session: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -x $app ]] || { echo "long_session: no application at $app" >&2; exit 1; }
[[ -x $fake_service ]] || { echo "long_session: no fake service program at $fake_service" >&2; exit 1; }
"$root/testing/e2e/install.sh" "$npm_dir"

sandbox=$(mktemp -d)
scripts=$(mktemp -d "$npm_dir/long.XXXXXX")
trap 'rm -rf "$sandbox" "$scripts"' EXIT
mkdir -p "$scripts/bench" "$scripts/testing/e2e"
cp "$here/long_session.mjs" "$here/processes.mjs" "$scripts/bench/"
cp "$root/testing/e2e/harness.mjs" "$root/testing/e2e/flows.mjs" "$scripts/testing/e2e/"
export QM_E2E_SOURCE=$root QM_FAKE_SERVICE_SERVER=$fake_service
mkdir -p "$sandbox"/{home,data,config,cache,runtime,artefacts}
chmod 700 "$sandbox/runtime"
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime
unset CLAUDECODE DISPLAY WAYLAND_DISPLAY QUILLMERE_SERVICE_CA_FILE QUILLMERE_SERVICE_CERT_FILE
# As the end-to-end runs do: Mesa's software GL now and then crashes a web
# process under Xvfb, which would end an hour's session.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
export NODE_PATH=$npm_dir/node_modules
node=$npm_dir/node_modules/.bin/node

${netns:+"$netns"} dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  printf "pw\n" | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1 || true
  exec "$0" "$@"' "$node" "$scripts/bench/long_session.mjs" "$app" "$sandbox/artefacts" "$result" "$minutes"
