#!/usr/bin/env bash
# Runs the security suite with throwaway user folders, a private session bus
# and an unlocked throwaway keyring, so the application's secret store
# protects with a real per-user key and everything it writes stays in the
# sandbox the tests then search.
#   run.sh <test program> [gtest arguments...]
set -euo pipefail
program=${1:?test program}
shift
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox"/{home,data,config,cache,runtime,tmp}
chmod 700 "$sandbox/runtime"
export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
  XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime TMPDIR=$sandbox/tmp NO_AT_BRIDGE=1 \
  QM_SECURITY_SANDBOX=$sandbox
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session and gnome-keyring-daemon are needed (scripts/setup.sh installs them)" >&2
  exit 1
fi
# A row that serves on a fixed port runs in a network of its own (QM_NETNS).
exec ${QM_NETNS:+"$QM_NETNS"} dbus-run-session -- bash -c '
  printf "pw\n" | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1 || true
  exec "$@"' run "$program" "$@"
