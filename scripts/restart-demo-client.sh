#!/usr/bin/env bash
# Ends the running demo's client and has the demo start it again against the
# same demo service: its accounts, the version it names and the session stay,
# so a version set on the service shows the update screen, and a plan paid in
# the browser shows on the dashboard.
#   bash scripts/restart-demo-client.sh [BUILD_DIR]   (default: build/run, as scripts/run.sh builds)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-${KAVRIVPN_RUN_BUILD_DIR:-build/run}}"
if [ ! -s "$BUILD_DIR/demo-folder" ]; then
  echo "No demo runs from $BUILD_DIR: start one with bash scripts/run.sh" >&2
  exit 1
fi
folder="$(cat "$BUILD_DIR/demo-folder")"
pid="$(cat "$folder/client.pid" 2>/dev/null || true)"
# The number is the demo's own: in another PID namespace it names another
# process, or none.
if [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != kavrivpn ]; then
  echo "The demo's client is not running here (demo folder $folder; run this in the demo's shell)" >&2
  exit 1
fi
touch "$folder/restart"
kill -TERM "$pid"
# Back once the old client has ended (its window gone): the next window
# that shows is the new client's.
for _ in $(seq 1 300); do
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = kavrivpn ] || break
  sleep 0.1
done
echo "The client (process $pid) ended; the demo starts it again against the same demo service"
