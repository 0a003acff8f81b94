# Shared by test.sh and screenshots.sh (sourced, not run).

# Configures the sanitizer build the tests run from (Debug, ASan + UBSan) and
# the sanitizers' options for the tests. Sets BUILD_DIR.
# The Windows client in it is built with the SDK of scripts/windows-sdk.sh
# (built once per machine, then found in its cache).
configure_test_build() {
  BUILD_DIR="${KAVRIVPN_TEST_BUILD_DIR:-build/test}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  local sdk
  sdk="$(bash scripts/windows-sdk.sh -j "${JOBS:-$(nproc)}" | tail -n 1)"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIVPN_SANITIZE=ON -DKAVRIVPN_BUILD_TESTS=ON \
    -DKAVRIVPN_WINDOWS_SDK="$sdk" -DKAVRIVPN_WINDOWS_JOBS="${JOBS:-$(nproc)}" >/dev/null
}

# Installs what is missing, then configures and builds the test tree with
# JOBS jobs (set by parse_script_options).
build_test_tree() {
  bash scripts/install-deps.sh
  configure_test_build
  cmake --build "$BUILD_DIR" -j "$JOBS"
}
