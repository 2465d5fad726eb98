#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh

# The compiler cache serves any clone of the repository on this machine: paths
# are taken relative to the clone, and precompiled headers are cacheable.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

build=build/test
jobs=${QM_JOBS:-$(nproc)}
start=$(date +%s)
# Test builds are never shipped: they may point the app at the loopback fake
# service, which the end-to-end tests need.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_TESTS=ON -DQM_BENCH=ON \
  -DQM_SERVICE_OVERRIDE=ON >/dev/null
cmake --build "$build" -j "$jobs"
built=$(date +%s)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 180 || status=$?
done_at=$(date +%s)
echo "[test] build took $((built - start)) s and the tests $((done_at - built)) s, with $jobs jobs"
exit "$status"
