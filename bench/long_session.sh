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

. "$here/sandbox.sh"
bench_sandbox "$npm_dir" long "$here/long_session.mjs" "$here/processes.mjs" -- \
  "$root/testing/e2e/harness.mjs" "$root/testing/e2e/flows.mjs"
export QM_E2E_SOURCE=$root QM_FAKE_SERVICE_SERVER=$fake_service
mkdir -p "$sandbox/artefacts"
# As the end-to-end runs do: Mesa's software GL now and then crashes a web
# process under Xvfb, which would end an hour's session.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
QM_BENCH_NETNS=$netns bench_in_window "$npm_dir/node_modules/.bin/node" "$scripts/bench/long_session.mjs" \
  "$app" "$sandbox/artefacts" "$result" "$minutes"
