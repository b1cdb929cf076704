#!/usr/bin/env bash
# Installs what is missing, builds, starts the local reference server on 127.0.0.1:8080 (unless
# CORVANE_SERVER names another) and runs the program against it: scripts/run.sh [corvane options]
# `scripts/run.sh enroll -username NAME` runs the enrolment of this PC instead.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build
server_pid=""
cleanup() { [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${CORVANE_SERVER:-}" ] && [ -x "$top/build/server/corvane-server" ]; then
  data=${XDG_DATA_HOME:-$HOME/.local/share}/corvane-server
  mkdir -p "$data"
  "$top/build/server/corvane-server" --listen 127.0.0.1:8080 --db "$data/server.db" &
  server_pid=$!
  export CORVANE_SERVER=http://127.0.0.1:8080
  sleep 0.5
fi
if [ "${1:-}" = enroll ]; then
  shift
  "$top/build/src/app/corvane-enroll" ${CORVANE_SERVER:+-server "$CORVANE_SERVER"} "$@"
else
  "$top/build/src/app/corvane" "$@"
fi
