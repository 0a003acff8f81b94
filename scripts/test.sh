#!/usr/bin/env bash
# Installs dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in parallel.
#   bash scripts/test.sh [-j N] [other arguments for ctest, e.g. -L update]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
parse_script_options "$@"
bash scripts/install-deps.sh

BUILD_DIR="${KAVRIVPN_TEST_BUILD_DIR:-build/test}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIVPN_SANITIZE=ON -DKAVRIVPN_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "${REST[@]}"
