#!/usr/bin/env bash
# The product's figures in one run, ours beside the tool a user would pick
# instead: builds a Release tree (build/release, only the programs measured),
# runs the benchmarks and the real-application probe, prints one table and
# puts it with the machine's description at the top of bench/figures.md,
# above the earlier runs' (each keeps its own machine and load).
#
#   bench/figures.sh [--note "what else ran on the machine"] [--long MINUTES]
#
# --long also runs the long session (bench/long_session.sh) for that many
# minutes; without it, the table shows the last long session's result in the
# results folder, with its date.
#
# Needs what scripts/setup.sh installs (Xvfb, WebKitWebDriver, tmux, jq, npm);
# Node.js, the WebDriver client and the real Shopify CLI come from npm into
# the build tree once. Nothing leaves the machine: the application's service
# is a closed loopback port, and npm is the only registry asked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
note=""
long_minutes=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --note) note=${2:?--note needs a text}; shift 2 ;;
    --long) long_minutes=${2:?--long needs a number of minutes}; shift 2 ;;
    *) echo "figures.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=true
build=$root/build/release
jobs=${QM_JOBS:-$(nproc)}
out=$build/figures
mkdir -p "$out"
log=$out/run.log
: >"$log"
say() { echo "[figures] $*" | tee -a "$log" >&2; }

# The commit the measured programs are built from, read before the build.
commit=$(git rev-parse --short HEAD)
say "building $build (Release, $jobs jobs)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=ON \
  -DQM_SERVICE_OVERRIDE=ON >>"$log" 2>&1
cmake --build "$build" -j "$jobs" --target quillmere qm_bench_window_start qm_bench_checkpoints \
  qm_bench_theme_check qm_bench_reading qm_bench_turn_loop qm_bench_terminal qm_bench_agent_events \
  qm_fake_service_server qm_netns >>"$log" 2>&1
testing/real_shopify_cli/install.sh "$build/real-shopify-cli" >>"$log" 2>&1 ||
  say "the real Shopify CLI couldn't be installed from npm; its row stays empty"
npm_dir=$build/e2e-npm
testing/e2e/install.sh "$npm_dir" >>"$log" 2>&1
node=$npm_dir/node_modules/.bin/node

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# The application never reaches past this machine, whatever it would ask.
export QUILLMERE_SERVICE_URL=https://127.0.0.1:9
bench() {  # <name> <benchmark program arguments>...
  local name=$1
  shift
  say "running $name"
  "$@" --benchmark_format=json --benchmark_out="$out/$name.json" --benchmark_out_format=json >>"$log" 2>&1 ||
    say "$name failed (see $log)"
}
bench window_start xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/qm_bench_window_start"
bench checkpoints "$build/bench/qm_bench_checkpoints" '--benchmark_filter=BM_(Request|StatusCommit)_' \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
bench theme_check "$build/bench/qm_bench_theme_check" '--benchmark_filter=BM_(Hit|RealCli)/files:600/'
bench reading "$build/bench/qm_bench_reading" '--benchmark_filter=BM_(Search|GitGrep)'
bench turn_loop "$build/bench/qm_bench_turn_loop" '--benchmark_filter=BM_(TurnLoop40Steps|Bare40Bodies)'
bench agent_events "$build/bench/qm_bench_agent_events" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
bench terminal env QM_BENCH_TERMINAL_MIB=64 "$build/bench/qm_bench_terminal" '--benchmark_filter=BM_(QuillmereTerminal|TmuxDetachedCat)'
say "running the real application's probe"
bench/app_probe.sh "$build/apps/desktop/quillmere" "$npm_dir" "$out/app_probe.json" 64 \
  "$build/testing/fake_service/qm_fake_service_server" >>"$log" 2>&1 ||
  say "the application probe failed (see $log)"
if [[ -n $long_minutes ]]; then
  say "running a long session of $long_minutes minutes"
  bench/long_session.sh "$build/apps/desktop/quillmere" "$npm_dir" "$build/testing/fake_service/qm_fake_service_server" \
    "$out/long_session.json" "$long_minutes" "$build/testing/netns/qm_netns" >>"$log" 2>&1 ||
    say "the long session failed (see $log)"
fi

machine="$(nproc) cores of $(nproc --all) for this run, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), \
$(awk '/^MemTotal/ { printf "%.0f GB RAM", $2 / 1048576 }' /proc/meminfo), \
load average $load_start at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(. /etc/os-release && echo "$PRETTY_NAME"), \
WebKitGTK $(pkg-config --modversion webkit2gtk-4.1)"
"$node" bench/figures_table.mjs "$out" "$machine" "$note" "$commit" >"$out/figures-section.md"
figures=bench/figures.md
{
  printf '# Figures\n\nEvery run of `bench/figures.sh`, newest first, each with the machine it ran on.\n\n'
  cat "$out/figures-section.md"
  echo
  # The earlier runs, below their heading and introduction.
  [[ -f $figures ]] && awk 'seen || /^## / { seen = 1; print }' "$figures"
} >"$out/figures.md"
mv "$out/figures.md" "$figures"
cat "$out/figures-section.md"
