#!/usr/bin/env bash
# Builds the application and starts its window. The program registers itself
# as the handler of quillmere: links on start (its own desktop entry), so that
# a sign-in link opened in the browser reaches the running window. Without a
# display the window runs on a virtual one (Xvfb), where nobody sees it.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "[app] checking the system packages the build needs"
scripts/setup.sh
source scripts/build-env.sh

build=build/release
echo "[app] building the application in $build with $jobs jobs (the first build takes a while, later ones seconds)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TESTS=OFF -DQM_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target quillmere
app=$(pwd)/$build/apps/desktop/quillmere

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[app] no display: starting the window on a virtual display (Xvfb)"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
fi
exec "$app" "$@"
