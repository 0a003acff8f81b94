#!/usr/bin/env bash
# Run by scripts/package.sh inside private PID and network namespaces (the
# client ends every process named like the core it can see): starts the
# installed client through its menu entry, as a desktop's menu does, on an
# X server of its own, waits for its window, saves a picture of it, checks
# that it runs from its folder, and ends it.
#   start_from_menu.sh <desktop entry> <picture>
set -euo pipefail
entry="$1"
picture="$2"
ip link set lo up
home=$(mktemp -d -t kavrivpn-menu-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
# A user of its own: no session bus, settings in a keyfile in its home.
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=keyfile
unset DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM KAVRIVPN_CONFIG KAVRIVPN_BASE_URL

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>"$home/xvfb.log")
read -r -t 60 number <&3 || { echo "Xvfb gave no display" >&2; cat "$home/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

gio launch "$entry" >"$home/launch.log" 2>&1 || { cat "$home/launch.log" >&2; exit 1; }
if ! window=$(timeout 120 xdotool search --sync --onlyvisible --name "KAVRI VPN Client" | head -n 1); then
  echo "The menu entry started no window" >&2
  cat "$home/launch.log" >&2
  exit 1
fi
pid=$(xdotool getwindowpid "$window")
cwd=$(readlink "/proc/$pid/cwd")
if [ "$cwd" != /opt/kavrivpn/app/client ]; then
  echo "The client runs in $cwd, not in its folder" >&2
  exit 1
fi
sleep 2
import -window "$window" "$picture"
echo "The client's window is up (process $pid in $cwd); picture: $picture"
kill -TERM "$pid"
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "The client did not end on SIGTERM" >&2
  exit 1
fi
