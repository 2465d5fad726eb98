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

# The probe and the end-to-end harness it takes helpers from.
. "$here/sandbox.sh"
bench_sandbox "$npm_dir" probe "$here/app_probe.mjs" "$here/processes.mjs" -- "$root/testing/e2e/harness.mjs"
export QM_E2E_SOURCE=$root
# The shell terminal's program: it waits for the probe, streams the file, then
# becomes an ordinary shell. Given arguments (the login PATH capture), it is bash.
export SHELL=$sandbox/stream-shell
export QUILLMERE_SERVICE_URL=https://127.0.0.1:9
if [[ -n $fake_service ]]; then export QM_FAKE_SERVICE_SERVER=$fake_service; else unset QM_FAKE_SERVICE_SERVER; fi
bench_in_window "$npm_dir/node_modules/.bin/node" "$scripts/bench/app_probe.mjs" "$app" "$sandbox" "$root" "$result" "$mib"
