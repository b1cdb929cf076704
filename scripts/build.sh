#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [folder] [cmake options...]
# [--target targets...]; without --target everything is built.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-build}
shift || true
options=()
while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
  options+=("$1")
  shift
done
cmake -S "$top" -B "$top/$dir" -G Ninja -DCORVANE_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$top/$dir" "$@"
