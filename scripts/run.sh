#!/usr/bin/env bash
# Installs dependencies, builds the client and its stand-ins, and starts the
# client from its staged folder (scripts/demo.sh). With no service configured
# (KAVRIVPN_BASE_URL unset and no kavrivpn.ini), the local demo service is
# started on loopback and the client is pointed at it.
#   bash scripts/run.sh [-j N] [--keep] [-- arguments for the client]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
parse_script_options "$@"
# Before the build: there is no point building what can't be shown.
check_display || exit 1
bash scripts/install-deps.sh

BUILD_DIR="${KAVRIVPN_RUN_BUILD_DIR:-build/run}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIVPN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

keep=()
if [ "$KEEP" = 1 ]; then keep=(--keep); fi
exec bash scripts/demo.sh "$BUILD_DIR" "${keep[@]}" -- "${REST[@]}"
