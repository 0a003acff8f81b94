#!/usr/bin/env bash
# The Windows package's figures: the installer's size (goal: at most 25 MB,
# LZMA) and what it installs, and the Windows client's start to its first
# window under Wine beside the Linux client's on the same machine (a report,
# not a goal: Wine is not Windows), neither with a service to reach. A start is timed from its launch to the
# moment a window titled "KAVRI VPN Client" is mapped on an X server of this
# script's own (xdotool, asked every 10 ms), the same for both clients; each client is
# then asked to quit (kavrivpn --quit, as the uninstaller does) and awaited.
# Wine's server is kept alive and its services are running, as on a desktop
# that has run a Windows program; the first start after the install is
# reported alone.
# Usage: bench/run_windows.sh <package build dir> <Linux release build dir> [rounds; default 11]
#   (bash scripts/package-windows.sh makes the first, build/package-windows; the
#   second is a Release build with the client staged, e.g. build/bench)
set -euo pipefail
# The Linux client ends every process named like a core at start-up: it runs
# in a PID namespace of its own, where it sees only what this script started.
if [ -z "${KAVRIVPN_BENCH_IN_NAMESPACE:-}" ]; then
  ns=(--pid --fork --mount-proc --kill-child)
  [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user "${ns[@]}")
  KAVRIVPN_BENCH_IN_NAMESPACE=1 exec unshare "${ns[@]}" bash "$0" "$@"
fi
PACKAGE="$(cd "${1:?package build dir}" && pwd)"
LINUX="$(cd "${2:?Linux release build dir}" && pwd)"
ROUNDS="${3:-11}"
SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
SESSION="$SOURCE/tests/windows/wine_session.sh"
INSTALLER="$(ls "$PACKAGE"/kavrivpn-setup-*.exe | head -n 1)"
LINUX_CLIENT="$LINUX/stage/app/client/kavrivpn"
[ -f "$INSTALLER" ] || { echo "no installer in $PACKAGE (bash scripts/package-windows.sh)" >&2; exit 2; }
[ -x "$LINUX_CLIENT" ] || { echo "no staged Linux client in $LINUX" >&2; exit 2; }

TMP="$(mktemp -d)"
XVFB_PID=""
cleanup() {
  bash "$SESSION" stop "$TMP/wine" >/dev/null 2>&1 || true
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$TMP/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 200); do [ -s "$TMP/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$TMP/display")" KAVRI_WINE_DISPLAY=":$(cat "$TMP/display")"

echo "installer: $(basename "$INSTALLER") $(stat -c %s "$INSTALLER") bytes ($(du -h "$INSTALLER" | cut -f1))"
bash "$SESSION" start "$TMP/wine" >/dev/null
bash "$SESSION" run "$TMP/wine" "$INSTALLER" /S >/dev/null 2>&1
INSTALLED="$(echo "$TMP"/wine/prefix/drive_c/users/*/AppData/Local/Programs/"KAVRI VPN")"
[ -x "$INSTALLED/app/client/kavrivpn.exe" ] || { echo "the installer installed nothing" >&2; exit 1; }
echo "installed: $(du -sb "$INSTALLED" | cut -f1) bytes ($(du -sh "$INSTALLED" | cut -f1)) in $(find "$INSTALLED" -type f | wc -l) files"

# The Linux client in a folder of its own, with the flags it fetched at its
# first start; neither client has a service to reach (a refusing port).
mkdir -p "$TMP/linux/appdata" "$TMP/linux/config"
cp -r "$LINUX/stage" "$TMP/linux/stage"
for c in us gb de nl se fi fr at; do
  mkdir -p "$TMP/linux/stage/app/client/flags" "$INSTALLED/app/client/flags"
  cp "$LINUX/stage/app/client/logo.png" "$TMP/linux/stage/app/client/flags/$c.png"
  cp "$LINUX/stage/app/client/logo.png" "$INSTALLED/app/client/flags/$c.png"
done
printf '[service]\nbase_url = http://127.0.0.1:9\n' >"$INSTALLED/app/client/kavrivpn.ini"
printf '[service]\nbase_url = http://127.0.0.1:9\n' >"$TMP/linux/stage/app/client/kavrivpn.ini"

# Milliseconds from launch to the window, then the client is ended.
time_start() {
  local which="$1" t0 t1 pid
  t0=$(date +%s%N)
  if [ "$which" = windows ]; then
    (cd "$INSTALLED/app/client" && exec bash "$SESSION" run "$TMP/wine" "$INSTALLED/app/client/kavrivpn.exe") \
      >/dev/null 2>&1 &
  else
    (cd "$TMP/linux/stage/app/client" && APPDATA="$TMP/linux/appdata" XDG_CONFIG_HOME="$TMP/linux/config" \
      GSETTINGS_BACKEND=keyfile exec "$LINUX_CLIENT") >/dev/null 2>&1 &
  fi
  pid=$!
  # Asked every 10 ms (xdotool's own --sync asks every 500 ms).
  until xdotool search --onlyvisible --name "KAVRI VPN Client" >/dev/null 2>&1; do sleep 0.01; done
  t1=$(date +%s%N)
  # Ended as the uninstaller ends it: asked to quit, and waited for.
  if [ "$which" = windows ]; then
    (cd "$INSTALLED/app/client" && bash "$SESSION" run "$TMP/wine" "$INSTALLED/app/client/kavrivpn.exe" --quit)       >/dev/null 2>&1 || kill -9 "$pid" 2>/dev/null || true
  else
    (cd "$TMP/linux/stage/app/client" && APPDATA="$TMP/linux/appdata" XDG_CONFIG_HOME="$TMP/linux/config"       GSETTINGS_BACKEND=keyfile "$LINUX_CLIENT" --quit) >/dev/null 2>&1 || kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  [ -z "${KAVRIVPN_BENCH_VERBOSE:-}" ] || echo "$which: $(((t1 - t0) / 1000000)) ms" >&2
  echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

first=$(time_start windows)
time_start linux >/dev/null  # the Linux client's files cached too
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Strictly alternating, a second's pause after each: a Windows start right
# after another one's quit meets Wine still tidying up that process (about
# a second more), which no user's start does.
for i in $(seq 1 "$ROUNDS"); do
  w=$(time_start windows); sleep 1
  l=$(time_start linux); sleep 1
  echo "$w" >>"$TMP/windows.runs"
  echo "$l" >>"$TMP/linux.runs"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "start to first window, ms (median of $ROUNDS, alternating; load $load_before -> $load_after):"
echo "  Windows client under Wine: $(median <"$TMP/windows.runs")  (min $(sort -n "$TMP/windows.runs" | head -1), max $(sort -n "$TMP/windows.runs" | tail -1)); the first start after the install: $first"
echo "  Linux client:              $(median <"$TMP/linux.runs")  (min $(sort -n "$TMP/linux.runs" | head -1), max $(sort -n "$TMP/linux.runs" | tail -1))"
