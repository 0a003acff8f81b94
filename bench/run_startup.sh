#!/usr/bin/env bash
# Start-up time to an idle event loop after the window's first paint and idle
# resident memory of the client,
# beside a minimal Qt Widgets program, measured in the same run.
# Usage: bench/run_startup.sh <build-dir> [runs]
set -euo pipefail
# The client ends every process named like a core at start-up: measure it
# (and the minimal program beside it, on equal terms) in a PID namespace of
# its own, where it can only see what this script started.
if [ -z "${KAVRIVPN_BENCH_IN_NAMESPACE:-}" ]; then
  ns=(--pid --fork --mount-proc --kill-child)
  [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user "${ns[@]}")
  KAVRIVPN_BENCH_IN_NAMESPACE=1 exec unshare "${ns[@]}" bash "$0" "$@"
fi
BUILD="$(cd "${1:?build dir}" && pwd)"
RUNS="${2:-15}"
STAGE="$BUILD/stage/app/client"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$TMP/runtime" && chmod 700 "$TMP/runtime"
export XDG_RUNTIME_DIR="$TMP/runtime" APPDATA="$TMP/appdata" XDG_CONFIG_HOME="$TMP/config" GSETTINGS_BACKEND=keyfile
export KAVRIVPN_POSTHOG_KEY="" KAVRIVPN_CONFIG="$TMP/none.ini"
# Flags already present, as on every start after the first.
mkdir -p "$TMP/client/flags"
cp "$STAGE"/*.png "$STAGE"/version.txt "$TMP/client/" 2>/dev/null || true
for c in us gb de nl se fi fr at; do cp "$STAGE/logo.png" "$TMP/client/flags/$c.png"; done

measure() {
  local exe="$1" out
  for _ in $(seq 1 "$RUNS"); do
    local launched; launched=$(date +%s%N)
    (cd "$TMP/client" && "$exe" 2>/dev/null) | grep '^idle_ns=' |
      awk -F'[= ]' -v t0="$launched" '{ printf "%.1f %s %s %s\n", ($2 - t0) / 1e6, $4, $6, $8 }'
  done | sort -n > "$TMP/out"
  local n; n=$(wc -l < "$TMP/out")
  local mid=$(( (n + 1) / 2 ))
  local startup; startup=$(sed -n "${mid}p" "$TMP/out" | cut -d' ' -f1)
  local rss; rss=$(cut -d' ' -f2 "$TMP/out" | sort -n | sed -n "${mid}p")
  local paints; paints=$(cut -d' ' -f3 "$TMP/out" | sort -n | sed -n "${mid}p")
  local lo hi; lo=$(head -1 "$TMP/out" | cut -d' ' -f1); hi=$(tail -1 "$TMP/out" | cut -d' ' -f1)
  local later; later=$(cut -d' ' -f4 "$TMP/out" | sort -n | tail -1)
  echo "$startup $rss $lo $hi $paints $later"
}

read -r min_ms min_kib min_lo min_hi min_paints min_later < <(measure "$BUILD/bench/startup_minimal")
read -r cli_ms cli_kib cli_lo cli_hi cli_paints cli_later < <(measure "$BUILD/bench/startup_client")
printf "%-22s %12s %16s %14s %14s %12s\n" "program" "startup (ms)" "min-max (ms)" "idle RSS (KiB)" "window paints" "paints after"
printf "%-22s %12s %16s %14s %14s %12s\n" "minimal QMainWindow" "$min_ms" "$min_lo-$min_hi" "$min_kib" "$min_paints" "$min_later"
printf "%-22s %12s %16s %14s %14s %12s\n" "KAVRI VPN client" "$cli_ms" "$cli_lo-$cli_hi" "$cli_kib" "$cli_paints" "$cli_later"
awk -v a="$cli_ms" -v b="$min_ms" -v c="$cli_kib" -v d="$min_kib" \
  'BEGIN { printf "ratio: startup %.2fx, memory %.2fx (medians of '"$RUNS"' runs)\n", a / b, c / d }'
