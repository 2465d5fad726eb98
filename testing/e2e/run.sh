#!/usr/bin/env bash
# Runs a test script (window_test.mjs unless named) under Xvfb and a private
# D-Bus session, with HOME and the XDG folders in a throwaway sandbox and an
# unlocked throwaway keyring.
#   run.sh <app binary> <npm folder> <artefacts folder> [test script]
# Prints "[  SKIPPED ] <reason>" and succeeds when a needed piece can't be had.
set -euo pipefail
app=${1:?app binary}
npm_dir=${2:?npm folder}
artefacts=${3:?artefacts folder}
script=${4:-window_test.mjs}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "[  SKIPPED ] $*"; exit 0; }
for tool in xvfb-run dbus-run-session WebKitWebDriver gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[[ -x $app ]] || { echo "no application at $app" >&2; exit 1; }
if ! install_error=$("$here/install.sh" "$npm_dir" 2>&1); then
  skip "the WebDriver client couldn't be installed from npm: $install_error"
fi

sandbox=$(mktemp -d)
# The scripts run from a folder of their own inside the npm folder, so they
# resolve selenium-webdriver from there and runs side by side don't overwrite
# each other's copies.
scripts=$(mktemp -d "$npm_dir/run.XXXXXX")
# A daemon of the session (the keyring) may still be writing into the sandbox
# for a moment after the flow ends: the removal is tried again, and a folder
# left in /tmp never fails a flow that passed.
trap 'for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$sandbox" "$scripts" 2>/dev/null && break; sleep 0.5; done' EXIT
mkdir -p "$sandbox"/{home,data,config,cache,runtime}
chmod 700 "$sandbox/runtime"
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime
unset CLAUDECODE DISPLAY WAYLAND_DISPLAY
# Under Xvfb, WebKit's GPU painting threads draw through Mesa's software GL,
# which now and then crashes there (a segfault in swrast_dri.so) and takes the
# page's web process with it; Skia paints on the processor instead.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
export NODE_PATH=$npm_dir/node_modules
node=$npm_dir/node_modules/.bin/node
cp "$here/$script" "$here/harness.mjs" "$here/web_tokens.json" "$scripts/"
cp "$here/flows.mjs" "$scripts/"  # the workspace and chat scripts' shared steps
export QM_E2E_SOURCE=$(cd "$here/../.." && pwd)
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ubsan.supp"

# Flows that serve on a fixed port run in a network of their own (QM_NETNS),
# entered only now: the npm install above needs the machine's network.
# -noreset: by default Xvfb starts afresh whenever its last client leaves,
# dropping any client still connecting, so an application restarted while the
# old one was closing (slow on a busy machine) couldn't open the display.
${QM_NETNS:+"$QM_NETNS"} dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
  printf "pw\n" | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1 || true
  exec "$0" "$1" "$2" "$3"' "$node" "$scripts/$script" "$app" "$artefacts"
