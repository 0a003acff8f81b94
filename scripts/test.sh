#!/usr/bin/env bash
# Installs dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in parallel.
#   bash scripts/test.sh [-j N] [other arguments for ctest, e.g. -L update]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
source scripts/lib/test_build.sh
parse_script_options "$@"
build_test_tree
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "${REST[@]}"

# The build without the application: the Qt-free libraries, their tests and
# the fuzz targets (clang) must build on their own, and those tests pass.
# The Windows side was built and run above: not again here.
QT_FREE_DIR="${KAVRIVPN_QT_FREE_BUILD_DIR:-build/qt-free}"
CC=clang CXX=clang++ cmake -S . -B "$QT_FREE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIVPN_BUILD_GUI=OFF \
  -DKAVRIVPN_WINDOWS_TESTS=OFF -DKAVRIVPN_BUILD_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build "$QT_FREE_DIR" -j "$JOBS"
ctest --test-dir "$QT_FREE_DIR" --output-on-failure -j "$JOBS" -L "catalogue|account"
