#!/usr/bin/env bash
# A process named like a core that belongs to nobody in the suite: started
# before every test and checked after the last one. The client ends every
# process named *xray* it can see, so if any test lets it see this one (a
# real binary run outside a private PID namespace, a sweep through the whole
# process table), the check fails.
# Usage: decoy.sh start|check <folder>
set -euo pipefail
action="${1:?start or check}"
dir="${2:?folder}"
pid_file="$dir/xray-decoy.pid"

case "$action" in
  start)
    mkdir -p "$dir"
    if [ -f "$pid_file" ]; then kill -KILL "$(cat "$pid_file")" 2>/dev/null || true; fi
    # A new file put in place, never written over: a decoy of an earlier run
    # may still be running from the old one ("Text file busy").
    cp "$(command -v sleep)" "$dir/xray-decoy.new"
    mv -f "$dir/xray-decoy.new" "$dir/xray-decoy"
    # Detached, so CTest does not wait for it; it ends itself after a day.
    setsid "$dir/xray-decoy" 86400 </dev/null >/dev/null 2>&1 &
    echo $! > "$pid_file"
    ;;
  check)
    pid="$(cat "$pid_file")"
    rm -f "$pid_file"
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != "xray-decoy" ]; then
      echo "the decoy process xray-decoy ($pid) was ended during the suite: a test swept processes it did not start"
      exit 1
    fi
    kill -KILL "$pid"
    echo "the decoy process xray-decoy ($pid) outlived the suite"
    ;;
  *) exit 2 ;;
esac
