#!/usr/bin/env bash
# Start-up time to an idle event loop after the window's first paint, and
# idle resident memory, of the client beside a minimal Qt Widgets program
# showing one empty 1400x800 QMainWindow, for the four starts a user gets:
#   signed-out            no stored session, analytics key empty
#   signed-out+analytics  no stored session, analytics key set
#   restored              a stored session, analytics key empty
#   restored+analytics    a stored session, analytics key set
# In one run: each round runs one interleaved pair (one run of each program,
# the order swapped every pair) per start, so a change in the machine's load
# reaches every start and both programs alike.
# Usage: bench/run_startup.sh <build-dir> [rounds, at least 15; default 21]
#   KAVRIVPN_BENCH_STARTS="signed-out restored"   only these starts
#   KAVRIVPN_BENCH_VERBOSE=1                      one line per run
#   KAVRIVPN_BENCH_CALLGRIND=1                    instead: the instructions of one run
#                                                 of each to idle, under valgrind
#   KAVRIVPN_BENCH_POSTHOG_HOST=http://127.0.0.1:N  the analytics host (default:
#                                                 the demo service's receiver, started here)
# To measure what a change saves, KAVRIVPN_BENCH_REFERENCE=<a startup_client
# built without it> takes the minimal program's place in the pairs;
# KAVRIVPN_BENCH_PROGRAM=<a probe program> takes the client's, with
# KAVRIVPN_BENCH_PROGRAM_ENV="NAME=value ..." set for it alone (e.g. the
# minimal program with one thing added, to measure what that thing costs),
# and KAVRIVPN_BENCH_REFERENCE_ENV likewise for the other place.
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
ROUNDS="${2:-21}"
if [ "$ROUNDS" -lt 15 ]; then
  echo "at least 15 rounds, not $ROUNDS" >&2
  exit 2
fi
read -r -a STARTS <<< "${KAVRIVPN_BENCH_STARTS:-signed-out signed-out+analytics restored restored+analytics}"
for s in "${STARTS[@]}"; do
  case "$s" in signed-out | signed-out+analytics | restored | restored+analytics) ;;
    *) echo "unknown start $s" >&2; exit 2 ;;
  esac
done
STAGE="$BUILD/stage/app/client"
MINIMAL="${KAVRIVPN_BENCH_REFERENCE:-$BUILD/bench/startup_minimal}"
REFERENCE_NAME="minimal QMainWindow"
[ -z "${KAVRIVPN_BENCH_REFERENCE:-}" ] || REFERENCE_NAME="reference client"
[ -z "${KAVRIVPN_BENCH_REFERENCE_ENV:-}" ] || REFERENCE_NAME="$(basename "$MINIMAL") $KAVRIVPN_BENCH_REFERENCE_ENV"
CLIENT="${KAVRIVPN_BENCH_PROGRAM:-$BUILD/bench/startup_client}"
CLIENT_NAME="KAVRI VPN client"
[ -z "${KAVRIVPN_BENCH_PROGRAM:-}" ] || CLIENT_NAME="$(basename "$CLIENT") ${KAVRIVPN_BENCH_PROGRAM_ENV:-}"
for exe in "$MINIMAL" "$CLIENT" "$BUILD/bench/startup_session"; do
  [ -x "$exe" ] || { echo "missing $exe (build the bench targets first)" >&2; exit 2; }
done
# The pictures a user's start shows (the client target stages them): without
# them the window shows other things, and the start measured is not theirs.
for picture in logo.png logo@2x.png power.png power@2x.png version.txt; do
  [ -f "$STAGE/$picture" ] || { echo "missing $STAGE/$picture (build the kavrivpn target)" >&2; exit 2; }
done
TMP="$(mktemp -d)"
SERVICE_PID=""
trap '[ -z "$SERVICE_PID" ] || kill "$SERVICE_PID" 2>/dev/null; rm -rf "$TMP"' EXIT
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$TMP/runtime" && chmod 700 "$TMP/runtime"
export XDG_RUNTIME_DIR="$TMP/runtime" XDG_CONFIG_HOME="$TMP/config" GSETTINGS_BACKEND=keyfile
export KAVRIVPN_CONFIG="$TMP/none.ini"

# The analytics host of the starts with a key: a PostHog stand-in on
# 127.0.0.1 that answers, as PostHog does.
POSTHOG_HOST="${KAVRIVPN_BENCH_POSTHOG_HOST:-}"
case " ${STARTS[*]} " in
  *+analytics*)
    if [ -z "$POSTHOG_HOST" ]; then
      [ -x "$BUILD/tools/devservice/devservice" ] || { echo "missing devservice (build it first)" >&2; exit 2; }
      "$BUILD/tools/devservice/devservice" --host 127.0.0.1 --port 0 --port-file "$TMP/service.port" \
        --events-file "$TMP/events.jsonl" > /dev/null 2>&1 &
      SERVICE_PID=$!
      for _ in $(seq 1 100); do [ -s "$TMP/service.port" ] && break; sleep 0.05; done
      [ -s "$TMP/service.port" ] || { echo "devservice did not start" >&2; exit 1; }
      POSTHOG_HOST="http://127.0.0.1:$(cat "$TMP/service.port")"
    fi
    ;;
esac

# Each start has a data folder and a working folder of its own; the flags are
# already present, as on every start after the first.
for s in "${STARTS[@]}"; do
  mkdir -p "$TMP/$s/appdata" "$TMP/$s/client/flags"
  cp "$STAGE"/*.png "$STAGE"/version.txt "$TMP/$s/client/"
  for c in us gb de nl se fi fr at; do cp "$STAGE/logo.png" "$TMP/$s/client/flags/$c.png"; done
  # A stored session: a restored start, whose requests go to a refusing
  # port on 127.0.0.1.
  case "$s" in restored*) "$BUILD/bench/startup_session" "$TMP/$s/appdata/KAVRIVPN" ;; esac
done

start_env() {
  local s="$1"
  echo "APPDATA=$TMP/$s/appdata"
  case "$s" in
    *+analytics) echo "KAVRIVPN_POSTHOG_KEY=phc_bench KAVRIVPN_POSTHOG_HOST=$POSTHOG_HOST" ;;
    *) echo "KAVRIVPN_POSTHOG_KEY=" ;;
  esac
  case "$s" in restored*) echo "KAVRIVPN_BASE_URL=http://127.0.0.1:9/api" ;; esac
}

# One run: "<ms from exec to idle> <cpu ms to idle> <idle rss KiB> <window paints> <paints after idle>".
# $2: the start, $3: the environment of that place (KAVRIVPN_BENCH_PROGRAM_ENV
# for the client's place; the same program may hold both places).
run_once() {
  local exe="$1" s="$2" launched line
  local -a program_env
  read -r -a program_env <<< "$(start_env "$s" | tr '\n' ' ') ${3:-}"
  launched=$(date +%s%N)
  line=$(cd "$TMP/$s/client" && env "${program_env[@]}" "$exe" 2>/dev/null | grep '^idle_ns=' || true)
  [ -n "$line" ] || { echo "no idle line from $exe ($s)" >&2; exit 1; }
  awk -v t0="$launched" -v line="$line" 'BEGIN {
    n = split(line, kv, /[= ]/)
    for (i = 1; i < n; i += 2) v[kv[i]] = kv[i + 1]
    printf "%.2f %.2f %d %d %d\n", (v["idle_ns"] - t0) / 1e6, v["cpu_ns"] / 1e6, v["rss_kib"], v["window_paints"], v["later_window_paints"]
  }'
}

# Instructions on the GUI thread from exec to idle after the first paint, one
# run of each program per start under callgrind: a figure the machine's load
# doesn't move (threads of their own, the reading ahead, count apart).
if [ -n "${KAVRIVPN_BENCH_CALLGRIND:-}" ]; then
  command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 2; }
  gui_instructions() {
    local exe="$1" s="$2" out="$TMP/callgrind.$RANDOM"
    local -a program_env
    read -r -a program_env <<< "$(start_env "$s" | tr '\n' ' ') ${3:-} KAVRIVPN_BENCH_SETTLE_MS=0"
    mkdir -p "$out"
    (cd "$TMP/$s/client" && env "${program_env[@]}" valgrind --tool=callgrind --separate-threads=yes \
      --callgrind-out-file="$out/cg.%p" "$exe" > /dev/null 2>&1) || true
    local main_thread
    main_thread=$(ls "$out"/cg.*-01 2>/dev/null | head -1)
    [ -n "$main_thread" ] || { echo "no callgrind output from $exe ($s)" >&2; exit 1; }
    local others=0 f
    for f in "$out"/cg.*-0*; do
      [ "$f" = "$main_thread" ] || others=$((others + $(awk '/^summary:/ {print $2}' "$f")))
    done
    echo "$(awk '/^summary:/ {print $2}' "$main_thread") $others"
  }
  echo "instructions to idle, GUI thread (other threads), one run under callgrind"
  for s in "${STARTS[@]}"; do
    read -r mg mo <<< "$(gui_instructions "$MINIMAL" "$s" "${KAVRIVPN_BENCH_REFERENCE_ENV:-}")"
    read -r cg co <<< "$(gui_instructions "$CLIENT" "$s" "${KAVRIVPN_BENCH_PROGRAM_ENV:-}")"
    awk -v s="$s" -v mg="$mg" -v mo="$mo" -v cg="$cg" -v co="$co" -v rn="$REFERENCE_NAME" -v cn="$CLIENT_NAME" 'BEGIN {
      printf "  %-22s %s %.1f M (%.1f M), %s %.1f M (%.1f M): %.2fx\n", s, rn, mg / 1e6, mo / 1e6, cn, cg / 1e6, co / 1e6, cg / mg
    }'
  done
  exit 0
fi

# One run of each before the measured ones: the files they read are cached.
for s in "${STARTS[@]}"; do
  run_once "$MINIMAL" "$s" "${KAVRIVPN_BENCH_REFERENCE_ENV:-}" > /dev/null
  run_once "$CLIENT" "$s" "${KAVRIVPN_BENCH_PROGRAM_ENV:-}" > /dev/null
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
pair=0
for i in $(seq 1 "$ROUNDS"); do
  for s in "${STARTS[@]}"; do
    pair=$((pair + 1))
    if [ $((pair % 2)) -eq 1 ]; then
      m=$(run_once "$MINIMAL" "$s" "${KAVRIVPN_BENCH_REFERENCE_ENV:-}"); c=$(run_once "$CLIENT" "$s" "${KAVRIVPN_BENCH_PROGRAM_ENV:-}")
    else
      c=$(run_once "$CLIENT" "$s" "${KAVRIVPN_BENCH_PROGRAM_ENV:-}"); m=$(run_once "$MINIMAL" "$s" "${KAVRIVPN_BENCH_REFERENCE_ENV:-}")
    fi
    echo "$m" >> "$TMP/$s/reference.runs"
    echo "$c" >> "$TMP/$s/client.runs"
    echo "$c $m" | awk '{ printf "%.4f %.4f %.4f\n", $1 / $6, $2 / $7, $3 / $8 }' >> "$TMP/$s/ratios"
    [ -z "${KAVRIVPN_BENCH_VERBOSE:-}" ] || echo "round $i $s: reference $m | client $c" >&2
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# min median max of column $2 of file $1
stats() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
# first quartile, median and third quartile of column $2 of file $1
quartiles() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 3) / 4)], v[int((NR + 1) / 2)], v[int((3 * NR + 3) / 4)] }'; }
median() { stats "$1" "$2" | cut -d' ' -f2; }
row() {
  local name="$1" file="$2"
  printf "  %-24s %-22s %-22s %-22s %6s %6s\n" "$name" "$(stats "$file" 1 | tr ' ' /)" "$(stats "$file" 2 | tr ' ' /)" \
    "$(stats "$file" 3 | tr ' ' /)" "$(median "$file" 4)" "$(stats "$file" 5 | cut -d' ' -f3)"
}
echo "$ROUNDS rounds of one interleaved pair per start, $(nproc) CPUs, load average $load_before at the start, $load_after at the end"
for s in "${STARTS[@]}"; do
  echo "$s:"
  printf "  %-24s %-22s %-22s %-22s %6s %6s\n" "program" "to idle, ms" "CPU to idle, ms" "idle RSS, KiB" "paints" "after"
  printf "  %-24s %-22s %-22s %-22s %6s %6s\n" "" "min/median/max" "min/median/max" "min/median/max" "median" "max"
  row "$REFERENCE_NAME" "$TMP/$s/reference.runs"
  row "$CLIENT_NAME" "$TMP/$s/client.runs"
  echo "  per-pair ratio client/reference, min/median/max: to idle $(stats "$TMP/$s/ratios" 1 | tr ' ' /)," \
    "CPU $(stats "$TMP/$s/ratios" 2 | tr ' ' /), RSS $(stats "$TMP/$s/ratios" 3 | tr ' ' /);" \
    "quartiles of the time ratio $(quartiles "$TMP/$s/ratios" 1 | tr ' ' /)"
done
echo "summary (goal: to idle 2.0x, idle RSS 1.5x)"
printf "  %-22s %-16s %-16s %-16s %-16s\n" "start" "to idle, medians" "to idle, pairs" "CPU, pairs" "RSS, medians"
for s in "${STARTS[@]}"; do
  printf "  %-22s %-16s %-16s %-16s %-16s\n" "$s" \
    "$(awk -v a="$(median "$TMP/$s/client.runs" 1)" -v b="$(median "$TMP/$s/reference.runs" 1)" 'BEGIN { printf "%.2fx", a / b }')" \
    "$(printf "%.2fx" "$(median "$TMP/$s/ratios" 1)")" "$(printf "%.2fx" "$(median "$TMP/$s/ratios" 2)")" \
    "$(awk -v a="$(median "$TMP/$s/client.runs" 3)" -v b="$(median "$TMP/$s/reference.runs" 3)" 'BEGIN { printf "%.2fx", a / b }')"
done
