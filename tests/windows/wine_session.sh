#!/usr/bin/env bash
# One Wine session per build tree for the Windows tests:
#   wine_session.sh start DIR            a fresh prefix in DIR/prefix, booted once,
#                                        with a kept-alive wine server
#   wine_session.sh run DIR PROGRAM ...  runs a Windows program in that session
#   wine_session.sh run-test DIR PROGRAM ...  the same for a test program: its output is shown once it ends
#                                        (starting the session first if needed)
#   wine_session.sh stop DIR             ends that session's server, removes the prefix
#
# Only the server of DIR/prefix is ever stopped: every Wine prefix has a server
# of its own, so other builds' and other people's Wine programs are untouched.
#
# The prefix's user profile is "Иван" (C:\users\Иван): the data folder, the
# temporary folder and every file the tests write there have Cyrillic letters
# in their paths, as for many of the client's users. Wine names the profile
# after $USER, at the boot and at every run.
#
# A prefix is trusted only once its registry is on disk: the wine server keeps
# the registry in memory and writes it out when it ends, so a prefix whose
# server was killed before that has no user hive (no Internet settings key, no
# data protection). The boot's own server is let end on its own, and the
# registry files are checked, before the prefix is marked ready.
#
# The first program in a fresh server starts Wine's background services, which
# inherit that program's standard streams; a test runner that reads them would
# then wait until the server ends. So the server is started and warmed up here
# with every stream on /dev/null, before any test program runs.
set -euo pipefail

command="${1:?usage: wine_session.sh start|run|stop DIR ...}"
dir="${2:?usage: wine_session.sh start|run|stop DIR ...}"
shift 2

# KAVRI_WINE_TOOLS names a folder of stand-ins for wine64 and wineserver
# (wine_session_test.sh); otherwise Debian's own are used.
find_wine_tool() {
  local name="$1"
  if [ -n "${KAVRI_WINE_TOOLS:-}" ]; then echo "$KAVRI_WINE_TOOLS/$name"; return; fi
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
export USER=Иван LOGNAME=Иван
# Wine reads $USER in the Unix locale's charset: in the C locale it finds no profile folder.
export LC_ALL=C.UTF-8
# No Mono or Gecko: nothing here needs them, and their installer would try the
# network. No menu builder: it would turn a shortcut a program makes into a
# launcher in the user's own desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The prefix's Desktop, Documents and the like are links into the Unix home:
# a home of the session's own, so that nothing lands in the real one.
export HOME="$dir/home"
mkdir -p "$HOME"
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

# Seconds the server stays up after the last program ended: through a test
# run, and after a listing of the tests.
PERSIST=600
LIST_PERSIST=20
READY="$WINEPREFIX/.kavri-ready"
USED="$dir/used"
REGISTRY_FILES="system.reg user.reg userdef.reg"

registry_on_disk() {
  local f
  for f in $REGISTRY_FILES; do
    [ -s "$WINEPREFIX/$f" ] || return 1
  done
}

# What the ready mark says: a prefix booted otherwise (by an earlier version
# of this script, for another user) is booted again.
READY_TEXT="booted for $USER, registry on disk"

# Booted, and its registry written out.
trusted() {
  [ "$(cat "$READY" 2>/dev/null)" = "$READY_TEXT" ] && registry_on_disk
}

# Starts a kept-alive server when none runs for this prefix; true when it
# had to start one (its background services are then not running yet).
start_server() {
  local rc=0
  detached "$WINESERVER" -p"${1:-$PERSIST}" || rc=$?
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
  if [ -d "$WINEPREFIX" ]; then end_server; fi
  rm -rf "$WINEPREFIX" "$USED" "$HOME"
}

# Wine's processes of this prefix (the server and every program carry its
# WINEPREFIX), by id.
prefix_processes() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in */wine*) ;; *) continue ;; esac
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then echo "${p#/proc/}"; fi
  done
}

# Ends this prefix's server in order: it writes the registry out as it ends.
end_server() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}

boot_fresh() {
  stop_session
  mkdir -p "$WINEPREFIX" "$HOME"
  # A server of the boot's own, without the kept-alive time: it ends once the
  # boot's programs are done, writing the registry as it ends.
  detached "$WINE" wineboot --init
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  if ! registry_on_disk; then
    echo "wine_session.sh: the booted prefix has no registry on disk ($WINEPREFIX)" >&2
    exit 1
  fi
  echo "$READY_TEXT" >"$READY"
}

# Everything that starts or stops the session holds this lock.
exec 9>"$dir/lock"

case "$command" in
  start)
    flock 9
    # A prefix booted by the build (to list the tests) and not used by any test
    # since is still fresh; its server, started for the listing, is ended so
    # that the run has a kept-alive one of its own.
    if trusted && [ ! -e "$USED" ]; then
      end_server
    else
      boot_fresh
    fi
    start_server || true
    warm_up
    ;;
  run|run-test)
    mode=program
    [ "$command" = run-test ] && mode=test
    [ $# -ge 1 ] || { echo "usage: wine_session.sh run DIR PROGRAM [ARGS...]" >&2; exit 2; }
    flock 9
    listing=0
    case " $* " in
      *" --gtest_list_tests "*) listing=1 ;;
    esac
    if ! trusted; then
      boot_fresh
    fi
    # Listing the tests (at build time) keeps the server alive only briefly:
    # a build that runs no tests leaves no server behind for long.
    if [ "$listing" = 1 ]; then
      if start_server "$LIST_PERSIST"; then warm_up; fi
    elif start_server; then
      warm_up
    fi
    flock -u 9
    [ "$listing" = 1 ] || touch "$USED"
    # Only the standard streams go on: a Wine process that outlives the test
    # (conhost, the services) must not hold the runner's other descriptors,
    # such as a lock a landing script holds around the whole suite.
    for fd in /proc/self/fd/*; do
      fd="${fd##*/}"
      if [ "$fd" -gt 2 ] 2>/dev/null; then eval "exec $fd>&-"; fi
    done
    if [ "$mode" = test ]; then
      # A test program's output goes to files, shown once it has ended: a
      # Windows process it started that lives on (a guard, an elevated
      # relaunch, the console host) then holds those files, not the runner's
      # pipe, and the runner isn't kept waiting for a test that has ended.
      out=$(mktemp "${TMPDIR:-/tmp}/kavri-wine-out.XXXXXX")
      err=$(mktemp "${TMPDIR:-/tmp}/kavri-wine-err.XXXXXX")
      status=0
      "$WINE" "$@" >"$out" 2>"$err" || status=$?
      cat "$out"
      cat "$err" >&2
      rm -f "$out" "$err"
      exit "$status"
    fi
    exec "$WINE" "$@"
    ;;
  stop)
    flock 9
    stop_session
    # Nothing of the session may outlive it: a server or program left here
    # is a fault of the run (and is ended, by its id).
    left="$(prefix_processes)"
    if [ -n "$left" ]; then
      echo "wine_session.sh: still running after the session ended:" >&2
      for pid in $left; do echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2; done
      kill -9 $left 2>/dev/null || true
      exit 1
    fi
    ;;
  *)
    echo "wine_session.sh: unknown command $command" >&2
    exit 2
    ;;
esac
