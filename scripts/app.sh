#!/usr/bin/env bash
# Builds the application and starts its window. Also registers the program as
# the handler of quillmere: links for this user (a desktop entry with
# x-scheme-handler/quillmere, through xdg-mime), so that a sign-in link opened
# in the browser reaches the running window. Without a display the window runs
# on a virtual one (Xvfb), where nobody sees it.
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

# The desktop entry: Exec quotes the path as the desktop entry format asks.
applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$applications"
quoted=$(printf '%s' "$app" | sed -e 's/[\\"`$]/\\&/g')
cat >"$applications/quillmere.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quillmere
Comment=Build Shopify themes with your own AI coding agent
Exec="$quoted" %u
Terminal=false
Categories=Development;
MimeType=x-scheme-handler/quillmere;
ENTRY
if command -v xdg-mime >/dev/null; then
  xdg-mime default quillmere.desktop x-scheme-handler/quillmere 2>/dev/null ||
    echo "[app] couldn't register quillmere: links with xdg-mime; sign-in links won't open the app"
fi
command -v update-desktop-database >/dev/null && update-desktop-database "$applications" 2>/dev/null || true

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[app] no display: starting the window on a virtual display (Xvfb)"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
fi
exec "$app" "$@"
