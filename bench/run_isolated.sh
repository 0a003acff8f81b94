#!/usr/bin/env bash
# Runs a benchmark that drives the real client (bench_idle, bench_connection)
# in a PID namespace and a network of its own: the client ends every process
# named like a core, and here it can only see what the benchmark started;
# only loopback exists, so no chosen port is another suite's.
# Usage: bench/run_isolated.sh <build-dir> <benchmark> [its arguments]
#   KAVRIVPN_BENCH_CPUS=<list> pins the run with taskset.
set -euo pipefail
if [ -z "${KAVRIVPN_BENCH_IN_NAMESPACE:-}" ]; then
  ns=(--pid --fork --mount-proc --kill-child --net)
  [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user "${ns[@]}")
  KAVRIVPN_BENCH_IN_NAMESPACE=1 exec unshare "${ns[@]}" bash "$0" "$@"
fi
ip link set lo up
BUILD="$(cd "${1:?build dir}" && pwd)"
BENCH="${2:?benchmark}"
shift 2
pin=()
[ -n "${KAVRIVPN_BENCH_CPUS:-}" ] && pin=(taskset -c "$KAVRIVPN_BENCH_CPUS")
# Not exec'd: the benchmark is not the namespace's first process, which
# would ignore the signals the client relies on.
"${pin[@]}" "$BUILD/bench/$BENCH" "$@"
