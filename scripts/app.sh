#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TESTS=OFF -DQM_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/apps/desktop/quillmere" ]; then
  exec "$build/apps/desktop/quillmere" "$@"
fi
echo "Built the libraries and benchmarks in $build; the application window is not part of this build yet."
