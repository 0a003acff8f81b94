#!/usr/bin/env bash
# One Wine session per build tree for the Windows tests:
#   wine_session.sh start DIR            a fresh prefix in DIR/prefix, booted once,
#                                        with a kept-alive wine server
#   wine_session.sh run DIR PROGRAM ...  runs a Windows program in that session
#                                        (starting the session first if needed)
#   wine_session.sh stop DIR             ends that session's server, removes the prefix
#
# Only the server of DIR/prefix is ever stopped: every Wine prefix has a server
# of its own, so other builds' and other people's Wine programs are untouched.
#
# The first program in a fresh server starts Wine's background services, which
# inherit that program's standard streams; a test runner that reads them would
# then wait until the server ends. So the server is started and warmed up here
# with every stream on /dev/null, before any test program runs.
set -euo pipefail

command="${1:?usage: wine_session.sh start|run|stop DIR ...}"
dir="${2:?usage: wine_session.sh start|run|stop DIR ...}"
shift 2

find_wine_tool() {
  local name="$1"
  if [ -x "/usr/lib/wine/$name" ]; then echo "/usr/lib/wine/$name"; return; fi
  if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
  echo "wine_session.sh: $name not found (install the wine64 package)" >&2
  exit 1
}
WINE="$(find_wine_tool wine64)"
WINESERVER="$(find_wine_tool wineserver)"

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
export WINEPREFIX="$dir/prefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installer would try the network.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No desktop: nothing is drawn, and a developer's display is left alone;
# only a session for a test's own X server (KAVRI_WINE_DISPLAY, given to
# every command of that session) draws there.
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${KAVRI_WINE_DISPLAY:-}" ]; then export DISPLAY="$KAVRI_WINE_DISPLAY"; fi

# Runs a command whose children may outlive this script (the server, Wine's
# services) with no stream and no other open descriptor of ours: a build tool
# or test runner that waits for its pipes or its job-server descriptors to
# close would otherwise wait for the server to end.
detached() {
  (
    for fd in /proc/self/fd/*; do
      fd="${fd##*/}"
      if [ "$fd" -gt 2 ] 2>/dev/null; then eval "exec $fd>&-"; fi
    done
    exec "$@"
  ) </dev/null >/dev/null 2>&1
}

# Seconds the server stays up after the last program ended.
PERSIST=600
READY="$WINEPREFIX/.kavri-ready"
USED="$dir/used"

# Starts a kept-alive server when none runs for this prefix; true when it
# had to start one (its background services are then not running yet).
start_server() {
  local rc=0
  detached "$WINESERVER" -p"$PERSIST" || rc=$?
  case "$rc" in
    0) return 0 ;;
    2) return 1 ;;  # one is already running
    *) echo "wine_session.sh: wineserver failed ($rc)" >&2; exit 1 ;;
  esac
}

warm_up() {
  detached "$WINE" wineboot
}

stop_session() {
  if [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$WINEPREFIX" "$USED"
}

boot_fresh() {
  stop_session
  mkdir -p "$WINEPREFIX"
  start_server || true
  detached "$WINE" wineboot --init
  touch "$READY"
}

# Everything that starts or stops the session holds this lock.
exec 9>"$dir/lock"

case "$command" in
  start)
    flock 9
    # A prefix booted by the build (to list the tests) and not used by any test
    # since is still fresh.
    if [ -f "$READY" ] && [ ! -e "$USED" ]; then
      if start_server; then warm_up; fi
    else
      boot_fresh
    fi
    ;;
  run)
    [ $# -ge 1 ] || { echo "usage: wine_session.sh run DIR PROGRAM [ARGS...]" >&2; exit 2; }
    flock 9
    if [ ! -f "$READY" ]; then
      boot_fresh
    elif start_server; then
      warm_up
    fi
    flock -u 9
    case " $* " in
      *" --gtest_list_tests "*) ;;
      *) touch "$USED" ;;
    esac
    # Only the standard streams go on: a Wine process that outlives the test
    # (conhost, the services) must not hold the runner's other descriptors,
    # such as a lock a landing script holds around the whole suite.
    for fd in /proc/self/fd/*; do
      fd="${fd##*/}"
      if [ "$fd" -gt 2 ] 2>/dev/null; then eval "exec $fd>&-"; fi
    done
    exec "$WINE" "$@"
    ;;
  stop)
    flock 9
    stop_session
    ;;
  *)
    echo "wine_session.sh: unknown command $command" >&2
    exit 2
    ;;
esac
