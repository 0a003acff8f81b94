#!/usr/bin/env bash
# Installs dependencies, then builds and tests in four stages, what CI runs:
#   suite     the AddressSanitizer/UndefinedBehaviorSanitizer build and every
#             test in parallel (further arguments go to its ctest);
#   qt-free   the build without the application (clang, with the fuzz
#             targets) and the tests of its rules;
#   tsan      the ThreadSanitizer build of the threaded areas and their tests;
#   package   the Debian packages, installed, started from their menu entry
#             and purged again (scripts/package.sh --check; needs root or sudo).
# Every stage runs even when an earlier one failed; the summary at the end
# names each stage's result, and the exit status is a failure when any
# stage failed. KAVRIVPN_TEST_STAGES="suite qt-free" runs only those.
#   bash scripts/test.sh [-j N] [other arguments for ctest, e.g. -L update]
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
source scripts/lib/test_build.sh
parse_script_options "$@" || exit 2
bash scripts/install-deps.sh || exit 1
STAGES="${KAVRIVPN_TEST_STAGES:-suite qt-free tsan package}"

stage_suite() {
  configure_test_build
  cmake --build "$BUILD_DIR" -j "$JOBS"
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "${REST[@]+"${REST[@]}"}"
}

# The Qt-free libraries, their tests and the fuzz targets (clang) must build
# on their own, and those tests pass. The Windows side was built and run in
# the first stage: not again here.
stage_qt_free() {
  local dir="${KAVRIVPN_QT_FREE_BUILD_DIR:-build/qt-free}"
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIVPN_BUILD_GUI=OFF \
    -DKAVRIVPN_WINDOWS_TESTS=OFF -DKAVRIVPN_BUILD_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" -L "catalogue|account"
}

# The README's ThreadSanitizer command, in parallel.
stage_tsan() {
  local dir="${KAVRIVPN_TSAN_BUILD_DIR:-build/tsan}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIVPN_TSAN=ON -DKAVRIVPN_BUILD_GUI=OFF \
    -DKAVRIVPN_WINDOWS_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS"
  TSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/tsan.supp ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" -L "analytics|engine|platform|google"
}

stage_package() {
  bash scripts/package.sh -j "$JOBS" --check
}

results=()
failed=0
passed=0
for stage in $STAGES; do
  echo "== Stage $stage"
  case "$stage" in
    suite) (set -e; stage_suite) ;;
    qt-free) (set -e; stage_qt_free) ;;
    tsan) (set -e; stage_tsan) ;;
    package) (set -e; stage_package) ;;
    *) echo "No stage named $stage" >&2; false ;;
  esac
  if [ $? -eq 0 ]; then
    results+=("$stage: passed")
    passed=$((passed + 1))
  else
    results+=("$stage: FAILED")
    failed=$((failed + 1))
  fi
done

echo "== Summary"
printf '%s\n' "${results[@]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
