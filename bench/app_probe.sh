#!/usr/bin/env bash
# Measures the real application (a release build, --automation) through
# WebKitWebDriver, under Xvfb and a private D-Bus session with a throwaway
# keyring, in a sandbox of its own (HOME and the XDG folders):
#   - the home page painted, the first project opened, the composer taking input;
#   - a stored chat of 1,000 mixed items opened to its last item laid out,
#     beside the same markup inserted as static HTML in the same view;
#   - a 64 MiB mixed UTF-8 stream from a child through the shell terminal, its
#     channel, the bridge and the emulator in the shown terminal panel, beside
#     the same stream into tmux, with the page's answer to clicks meanwhile;
#   - then `yes` in that panel for a minute, the resident memory of the
#     application and its web process at 10 s and 60 s;
#   - keys typed into that chat's composer, each to the frame that shows it;
#   - with the fake service program given, a reply of 2,000 text deltas
#     streamed into that chat in a second session, its longest frame.
# The application must be built with -DQM_SERVICE_OVERRIDE=ON: its service is
# pointed at a closed loopback port, so nothing leaves the machine.
#
#   bench/app_probe.sh <app binary> <npm folder> <result JSON> [stream MiB] [fake service program]
set -euo pipefail
app=${1:?app binary}
npm_dir=${2:?npm folder}
result=${3:?result JSON file}
mib=${4:-64}
fake_service=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

for tool in xvfb-run dbus-run-session WebKitWebDriver gnome-keyring-daemon tmux; do
  command -v "$tool" >/dev/null || { echo "app_probe: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -x $app ]] || { echo "app_probe: no application at $app" >&2; exit 1; }
"$root/testing/e2e/install.sh" "$npm_dir"

sandbox=$(mktemp -d)
# The probe and the end-to-end harness it takes helpers from, laid out as in
# the source tree inside the npm folder, so both resolve selenium-webdriver there.
scripts=$(mktemp -d "$npm_dir/probe.XXXXXX")
trap 'rm -rf "$sandbox" "$scripts"' EXIT
mkdir -p "$scripts/bench" "$scripts/testing/e2e"
cp "$here/app_probe.mjs" "$here/processes.mjs" "$scripts/bench/"
cp "$root/testing/e2e/harness.mjs" "$scripts/testing/e2e/"
export QM_E2E_SOURCE=$root
mkdir -p "$sandbox"/{home,data,config,cache,runtime}
chmod 700 "$sandbox/runtime"
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime
# The shell terminal's program: it waits for the probe, streams the file, then
# becomes an ordinary shell. Given arguments (the login PATH capture), it is bash.
export SHELL=$sandbox/stream-shell
export QUILLMERE_SERVICE_URL=https://127.0.0.1:9
unset CLAUDECODE DISPLAY WAYLAND_DISPLAY QUILLMERE_SERVICE_CA_FILE QUILLMERE_SERVICE_CERT_FILE
export NODE_PATH=$npm_dir/node_modules
if [[ -n $fake_service ]]; then export QM_FAKE_SERVICE_SERVER=$fake_service; else unset QM_FAKE_SERVICE_SERVER; fi
node=$npm_dir/node_modules/.bin/node

dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  printf "pw\n" | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1 || true
  exec "$0" "$@"' "$node" "$scripts/bench/app_probe.mjs" "$app" "$sandbox" "$root" "$result" "$mib"
