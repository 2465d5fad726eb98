# Sourced by the bench scripts that drive the real window through
# WebKitWebDriver (app_probe.sh, long_session.sh).

# A throwaway sandbox (HOME and the XDG folders: $sandbox) and a folder inside
# the npm folder ($scripts) with the given scripts laid out as in the source
# tree, so they resolve selenium-webdriver there; both go when the script ends.
#   bench_sandbox <npm folder> <name> <bench files...> -- <end-to-end files...>
bench_sandbox() {
  local npm_dir=$1 name=$2
  shift 2
  sandbox=$(mktemp -d)
  scripts=$(mktemp -d "$npm_dir/$name.XXXXXX")
  trap 'rm -rf "$sandbox" "$scripts"' EXIT
  mkdir -p "$scripts/bench" "$scripts/testing/e2e"
  local into=$scripts/bench file
  for file in "$@"; do
    if [[ $file == -- ]]; then into=$scripts/testing/e2e; else cp "$file" "$into/"; fi
  done
  mkdir -p "$sandbox"/{home,data,config,cache,runtime}
  chmod 700 "$sandbox/runtime"
  export HOME=$sandbox/home XDG_DATA_HOME=$sandbox/data XDG_CONFIG_HOME=$sandbox/config \
    XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime
  unset CLAUDECODE DISPLAY WAYLAND_DISPLAY QUILLMERE_SERVICE_CA_FILE QUILLMERE_SERVICE_CERT_FILE
  export NODE_PATH=$npm_dir/node_modules
}

# Runs a command under Xvfb and a private D-Bus session with an unlocked
# throwaway keyring (in a network namespace of its own when QM_BENCH_NETNS
# names the runner).
#   bench_in_window <command> [arguments...]
bench_in_window() {
  ${QM_BENCH_NETNS:+"$QM_BENCH_NETNS"} dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    printf "pw\n" | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1 || true
    exec "$0" "$@"' "$@"
}
