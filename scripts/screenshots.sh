#!/usr/bin/env bash
# Makes the README's screenshots from the end-to-end journey, so they always
# show this build: builds the test configuration, runs the journey (label
# e2e) with KAVRI_E2E_SHOTS naming a fresh folder, in which the journey saves
# the client's window (1400x800) at each step the README shows, and copies
# those pictures to docs/screenshots/.
#   bash scripts/screenshots.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
source scripts/lib/test_build.sh
parse_script_options "$@"
build_test_tree

SHOTS="$(mktemp -d -t kavrivpn-shots.XXXXXX)"
trap 'rm -rf "$SHOTS"' EXIT
# The pictures are only worth keeping from a journey that passed.
KAVRI_E2E_SHOTS="$SHOTS" ctest --test-dir "$BUILD_DIR" -L e2e -j "$JOBS" --output-on-failure

OUT=docs/screenshots
mkdir -p "$OUT"
missing=()
for name in signin connected servers plans dashboard update; do
  if [ -s "$SHOTS/$name.png" ]; then
    cp "$SHOTS/$name.png" "$OUT/$name.png"
    echo "$OUT/$name.png"
  else
    missing+=("$name.png")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "The journey saved no ${missing[*]}; $OUT keeps whatever it had of those." >&2
  exit 1
fi
