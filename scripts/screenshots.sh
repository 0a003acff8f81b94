#!/usr/bin/env bash
# Makes the README's screenshots from the end-to-end journeys, so they always
# show this build: builds the test configuration, runs the journey (label
# e2e) with KAVRI_E2E_SHOTS naming a fresh folder, in which the journey saves
# the client's window (1400x800) at each step the README shows, and copies
# those pictures to docs/screenshots/; then the same for the installed
# Windows client under Wine (label windows-e2e, KAVRI_WINDOWS_SHOTS), into
# docs/screenshots/windows/.
#   bash scripts/screenshots.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
source scripts/lib/test_build.sh
parse_script_options "$@"
build_test_tree

SHOTS="$(mktemp -d -t kavrivpn-shots.XXXXXX)"
trap 'rm -rf "$SHOTS"' EXIT
mkdir -p "$SHOTS/linux" "$SHOTS/windows"
# The pictures are only worth keeping from a journey that passed.
KAVRI_E2E_SHOTS="$SHOTS/linux" ctest --test-dir "$BUILD_DIR" -L e2e -j "$JOBS" --output-on-failure
KAVRI_WINDOWS_SHOTS="$SHOTS/windows" ctest --test-dir "$BUILD_DIR" -L windows-e2e -j "$JOBS" --output-on-failure

missing=()
copy_shots() {
  local from="$1" out="$2"
  mkdir -p "$out"
  for name in signin connected servers plans dashboard update; do
    if [ -s "$from/$name.png" ]; then
      cp "$from/$name.png" "$out/$name.png"
      echo "$out/$name.png"
    else
      missing+=("$out/$name.png")
    fi
  done
}
copy_shots "$SHOTS/linux" docs/screenshots
copy_shots "$SHOTS/windows" docs/screenshots/windows
if [ ${#missing[@]} -gt 0 ]; then
  echo "The journeys saved no ${missing[*]}; those keep whatever they had." >&2
  exit 1
fi
