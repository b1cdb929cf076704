#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [folder] [cmake options...]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$top" -B "$top/$dir" -G Ninja -DCORVANE_WERROR=ON "$@" >/dev/null
cmake --build "$top/$dir"
