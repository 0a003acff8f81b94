#!/usr/bin/env bash
# Start-up time to an idle event loop after the window's first paint, and
# idle resident memory, of the client beside a minimal Qt Widgets program
# showing one empty 1400x800 QMainWindow: interleaved pairs (one run of each
# program, the order swapped every pair), so a change in the machine's load
# reaches both alike.
# Usage: bench/run_startup.sh <build-dir> [pairs, at least 15; default 21]
# Prints one line per run with KAVRIVPN_BENCH_VERBOSE=1. To measure what a
# change saves, KAVRIVPN_BENCH_REFERENCE=<a startup_client built without it>
# takes the minimal program's place in the pairs; KAVRIVPN_BENCH_PROGRAM=<a
# probe program> takes the client's, with KAVRIVPN_BENCH_PROGRAM_ENV="NAME=value
# ..." set for it alone (e.g. the minimal program with one thing added, to
# measure what that thing costs), and KAVRIVPN_BENCH_REFERENCE_ENV likewise
# for the other place.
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
PAIRS="${2:-21}"
if [ "$PAIRS" -lt 15 ]; then
  echo "at least 15 pairs, not $PAIRS" >&2
  exit 2
fi
STAGE="$BUILD/stage/app/client"
MINIMAL="${KAVRIVPN_BENCH_REFERENCE:-$BUILD/bench/startup_minimal}"
REFERENCE_NAME="minimal QMainWindow"
[ -z "${KAVRIVPN_BENCH_REFERENCE:-}" ] || REFERENCE_NAME="reference client"
[ -z "${KAVRIVPN_BENCH_REFERENCE_ENV:-}" ] || REFERENCE_NAME="$(basename "$MINIMAL") $KAVRIVPN_BENCH_REFERENCE_ENV"
CLIENT="${KAVRIVPN_BENCH_PROGRAM:-$BUILD/bench/startup_client}"
CLIENT_NAME="KAVRI VPN client"
[ -z "${KAVRIVPN_BENCH_PROGRAM:-}" ] || CLIENT_NAME="$(basename "$CLIENT") ${KAVRIVPN_BENCH_PROGRAM_ENV:-}"
for exe in "$MINIMAL" "$CLIENT"; do
  [ -x "$exe" ] || { echo "missing $exe (build the bench targets first)" >&2; exit 2; }
done
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$TMP/runtime" && chmod 700 "$TMP/runtime"
export XDG_RUNTIME_DIR="$TMP/runtime" APPDATA="$TMP/appdata" XDG_CONFIG_HOME="$TMP/config" GSETTINGS_BACKEND=keyfile
# No stored session: the signed-out window; with KAVRIVPN_BENCH_SESSION=1 a
# stored session (startup_session), so both programs' starts are restored
# ones, whose requests go to a refusing port on 127.0.0.1. Analytics sending off, unless
# KAVRIVPN_BENCH_POSTHOG_HOST names a PostHog stand-in on 127.0.0.1 (the
# HTTP library's warm-up for the exit flush then runs at start-up).
export KAVRIVPN_POSTHOG_KEY="" KAVRIVPN_CONFIG="$TMP/none.ini"
if [ -n "${KAVRIVPN_BENCH_POSTHOG_HOST:-}" ]; then
  export KAVRIVPN_POSTHOG_KEY=phc_bench KAVRIVPN_POSTHOG_HOST="$KAVRIVPN_BENCH_POSTHOG_HOST"
fi
if [ -n "${KAVRIVPN_BENCH_SESSION:-}" ]; then
  "$BUILD/bench/startup_session" "$TMP/appdata/KAVRIVPN"
  export KAVRIVPN_BASE_URL="http://127.0.0.1:9/api"
fi
# Flags already present, as on every start after the first.
mkdir -p "$TMP/client/flags"
cp "$STAGE"/*.png "$STAGE"/version.txt "$TMP/client/" 2>/dev/null || true
for c in us gb de nl se fi fr at; do cp "$STAGE/logo.png" "$TMP/client/flags/$c.png"; done

# One run: "<ms from exec to idle> <cpu ms to idle> <idle rss KiB> <window paints> <paints after idle>".
# $2: the environment of that run (KAVRIVPN_BENCH_PROGRAM_ENV for the
# client's place; the same program may hold both places).
run_once() {
  local exe="$1" launched line
  local -a program_env=(${2:-})
  launched=$(date +%s%N)
  line=$(cd "$TMP/client" && env "${program_env[@]}" "$exe" 2>/dev/null | grep '^idle_ns=' || true)
  [ -n "$line" ] || { echo "no idle line from $exe" >&2; exit 1; }
  awk -v t0="$launched" -v line="$line" 'BEGIN {
    n = split(line, kv, /[= ]/)
    for (i = 1; i < n; i += 2) v[kv[i]] = kv[i + 1]
    printf "%.2f %.2f %d %d %d\n", (v["idle_ns"] - t0) / 1e6, v["cpu_ns"] / 1e6, v["rss_kib"], v["window_paints"], v["later_window_paints"]
  }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq 1 "$PAIRS"); do
  if [ $((i % 2)) -eq 1 ]; then
    m=$(run_once "$MINIMAL" "${KAVRIVPN_BENCH_REFERENCE_ENV:-}"); c=$(run_once "$CLIENT" "${KAVRIVPN_BENCH_PROGRAM_ENV:-}")
  else
    c=$(run_once "$CLIENT" "${KAVRIVPN_BENCH_PROGRAM_ENV:-}"); m=$(run_once "$MINIMAL" "${KAVRIVPN_BENCH_REFERENCE_ENV:-}")
  fi
  echo "$m" >> "$TMP/minimal"
  echo "$c" >> "$TMP/client.runs"
  echo "$c $m" | awk '{ printf "%.4f %.4f %.4f\n", $1 / $6, $2 / $7, $3 / $8 }' >> "$TMP/ratios"
  [ -z "${KAVRIVPN_BENCH_VERBOSE:-}" ] || echo "pair $i: minimal $m | client $c" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# min median max of column $2 of file $1
stats() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
row() {
  local name="$1" file="$2"
  printf "%-20s %-22s %-22s %-22s %8s %8s\n" "$name" "$(stats "$file" 1 | tr ' ' /)" "$(stats "$file" 2 | tr ' ' /)" \
    "$(stats "$file" 3 | tr ' ' /)" "$(stats "$file" 4 | cut -d' ' -f2)" "$(stats "$file" 5 | cut -d' ' -f3)"
}
echo "$PAIRS interleaved pairs, ${KAVRIVPN_BENCH_SESSION:+restored session, }analytics sending ${KAVRIVPN_BENCH_POSTHOG_HOST:+on, to }${KAVRIVPN_BENCH_POSTHOG_HOST:-off}, $(nproc) CPUs, load average $load_before at the start, $load_after at the end"
printf "%-20s %-22s %-22s %-22s %8s %8s\n" "program" "to idle, ms" "CPU to idle, ms" "idle RSS, KiB" "paints" "after"
printf "%-20s %-22s %-22s %-22s %8s %8s\n" "" "min/median/max" "min/median/max" "min/median/max" "median" "max"
row "$REFERENCE_NAME" "$TMP/minimal"
row "$CLIENT_NAME" "$TMP/client.runs"
read -r t_med c_med r_med < <(paste -d' ' <(stats "$TMP/ratios" 1 | cut -d' ' -f2) \
  <(stats "$TMP/ratios" 2 | cut -d' ' -f2) <(stats "$TMP/ratios" 3 | cut -d' ' -f2))
echo "per-pair ratio client/reference, min/median/max: to idle $(stats "$TMP/ratios" 1 | tr ' ' /)," \
  "CPU $(stats "$TMP/ratios" 2 | tr ' ' /), RSS $(stats "$TMP/ratios" 3 | tr ' ' /)"
printf "ratio of the medians: to idle %.2fx (goal 2.0x), RSS %.2fx (goal 1.5x); median pair ratio: to idle %.2fx, CPU %.2fx, RSS %.2fx\n" \
  "$(echo "$(stats "$TMP/client.runs" 1 | cut -d' ' -f2) $(stats "$TMP/minimal" 1 | cut -d' ' -f2)" | awk '{ print $1 / $2 }')" \
  "$(echo "$(stats "$TMP/client.runs" 3 | cut -d' ' -f2) $(stats "$TMP/minimal" 3 | cut -d' ' -f2)" | awk '{ print $1 / $2 }')" \
  "$t_med" "$c_med" "$r_med"
