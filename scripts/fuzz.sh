#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (build/fuzz, AddressSanitizer and
# UBSan) and runs each over its seed corpus, then fuzzes it for a bounded time.
#
#   scripts/fuzz.sh [seconds]           every target, 120 s each unless given
#   scripts/fuzz.sh --target NAME [s]   one target (0 s: over its seeds only)
#   scripts/fuzz.sh --build             only the build (the test run's set-up)
#   scripts/fuzz.sh --guard-browser [s] seeded mutants of the code guard's corpus
#                                       judged by the guard and a real WebKit view
#                                       (600 s unless given; QM_GUARD_MUTATION_SEED)
#
# Inputs that grow coverage stay in build/fuzz/corpus/<target> for the next
# run; a crash is written to build/fuzz/crashes/<target>-crash-<digest> and
# the run fails. Rerun one input with `build/fuzz/<target> <file>`, minimise
# it with `build/fuzz/<target> -minimize_crash=1 -runs=10000 <file>`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/fuzz
jobs=${QM_JOBS:-2}

build_targets() {
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
  fi
  local start=$SECONDS
  cmake --build "$build" -j "$jobs"
  echo $((SECONDS - start)) >"$build/last_build_seconds"
}

# run_target NAME SECONDS: the seeds first, then fuzzing until the time is up.
run_target() {
  local name=$1 seconds=$2 line seeds=()
  line=$(grep "^$name " "$build/fuzz_targets.txt") || { echo "[fuzz] no target $name" >&2; return 2; }
  read -r -a seeds <<<"${line#"$name" }"
  mkdir -p "$build/corpus/$name" "$build/crashes"
  local options=(-timeout=25 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/crashes/$name-")
  # 0 seconds: the seeds only.
  if [ "$seconds" -eq 0 ]; then options+=(-runs=0); else options+=(-max_total_time="$seconds"); fi
  [ -f "fuzz/dictionaries/$name.dict" ] && options+=(-dict="fuzz/dictionaries/$name.dict")
  echo "[fuzz] $name: ${seconds} s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$name" "${options[@]}" "$build/corpus/$name" "${seeds[@]}"
}

case "${1:-}" in
  --build)
    scripts/setup.sh
    build_targets
    ;;
  --guard-browser)
    # Uses the test build (build/test); mutants the guard missed are kept under
    # build/test/testing/guard_browser/guard_browser_found for the corpus.
    scripts/setup.sh
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_TESTS=ON >/dev/null
    cmake --build build/test -j "$jobs" --target qm_guard_browser_tests
    QM_GUARD_MUTATION_SECONDS=${2:-600} QM_GUARD_MUTATION_SEED=${QM_GUARD_MUTATION_SEED:-$RANDOM} \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/testing/e2e/ubsan.supp \
      xvfb-run -a build/test/testing/guard_browser/qm_guard_browser_tests --gtest_filter=GuardBrowser.Seeded*
    ;;
  --target)
    [ $# -ge 2 ] || { echo "usage: scripts/fuzz.sh --target NAME [seconds]" >&2; exit 2; }
    [ -n "${QM_FUZZ_NO_BUILD:-}" ] || { scripts/setup.sh; build_targets; }
    seconds=${3:-120}
    # The test command's run keeps within its time budget: after a build that
    # didn't come from the compiler cache, the seeds only.
    if [ -n "${QM_FUZZ_CI:-}" ] && [ "$(cat "$build/last_build_seconds" 2>/dev/null || echo 0)" -gt 90 ]; then
      echo "[fuzz] the Clang build was cold: $2 runs over its seeds only this time"
      seconds=0
    fi
    run_target "$2" "$seconds"
    ;;
  *)
    seconds=${1:-120}
    scripts/setup.sh
    build_targets
    failed=()
    for name in $(cut -d' ' -f1 "$build/fuzz_targets.txt"); do
      run_target "$name" "$seconds" || failed+=("$name")
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "[fuzz] failed: ${failed[*]} (inputs in $build/crashes)" >&2
      exit 1
    fi
    echo "[fuzz] every target ran ${seconds} s without a failure"
    ;;
esac
