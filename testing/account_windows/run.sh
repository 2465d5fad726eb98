#!/usr/bin/env bash
# Runs the real-window tests on a virtual display and a private session bus,
# with throwaway user folders.
#   run.sh <test program> [gtest arguments...]
# Prints "[  SKIPPED ] <reason>" and succeeds when Xvfb isn't installed.
set -euo pipefail
program=${1:?test program}
shift
command -v xvfb-run >/dev/null || { echo "[  SKIPPED ] xvfb-run is not installed (scripts/setup.sh installs it)"; exit 0; }
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox"/{home,data,config,cache,runtime}
chmod 700 "$sandbox/runtime"
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# A private session bus where there is one to be had, for the file manager's ShowItems.
bus=()
command -v dbus-run-session >/dev/null && bus=(dbus-run-session --)
exec "${bus[@]}" xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$@"
