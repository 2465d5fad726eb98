#!/usr/bin/env bash
# Installs the given npm packages into the folder given, once: a later call
# with the same packages finds the stamp and returns at once. Package install
# scripts are not run; npm checks each package against the registry's
# integrity digest.
set -euo pipefail
dir=${1:?usage: npm-install.sh <folder> <package>...}
shift
want="$*"
stamp="$dir/.installed"

installed() { [[ -f $stamp && $(<"$stamp") == "$want" ]]; }
installed && exit 0
command -v npm >/dev/null || { echo "npm is not installed" >&2; exit 1; }
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
installed && exit 0

cd "$dir"
[[ -f package.json ]] || printf '{ "private": true }\n' >package.json
if ! timeout 600 npm install --no-audit --no-fund --ignore-scripts --prefer-offline --save-exact \
  --loglevel=error "$@" >install.log 2>&1; then
  reason=$(grep -m1 'Error:' install.log || head -n1 install.log)
  echo "npm install failed: ${reason#npm error } (log: $dir/install.log)" >&2
  exit 1
fi
if [[ -x node_modules/.bin/node ]]; then node_modules/.bin/node --version >/dev/null; fi
printf '%s' "$want" >"$stamp"
