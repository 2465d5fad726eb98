#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "[test] checking the system packages the build needs"
scripts/setup.sh
source scripts/build-env.sh

build=build/test
start=$(date +%s)
echo "[test] building everything in $build with $jobs jobs"
# Test builds are never shipped: they may point the app at the loopback fake
# service, which the end-to-end tests need.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_TESTS=ON -DQM_BENCH=ON \
  -DQM_SERVICE_OVERRIDE=ON >/dev/null
cmake --build "$build" -j "$jobs"
built=$(date +%s)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=$build/ctest-output.txt
set +e
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 180 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
done_at=$(date +%s)
echo "[test] the ten slowest tests:"
# The whole list goes through sort (no early close of the pipe, which
# pipefail would take for a failure).
awk '$1 ~ /^[0-9]+\/[0-9]+$/ && $2 == "Test" && $NF == "sec" { printf "  %8.1f s  %s\n", $(NF-1), $4 }' "$log" |
  sort -rn | awk 'NR <= 10'
echo "[test] build took $((built - start)) s and the tests $((done_at - built)) s, with $jobs jobs"
exit "$status"
