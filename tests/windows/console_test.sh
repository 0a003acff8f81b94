#!/usr/bin/env bash
# The diagnostic lines of a GUI-subsystem program started from a console:
# they must show there, readable. The console is Wine's, on a terminal of
# its own (script(1) gives the run a pseudo-terminal), which shows what the
# console holds as UTF-8: letters written as UTF-8 bytes into the console
# come out as other letters (the console's code page), written as UTF-16
# they come out whole.
#   console_test.sh <wine_session.sh> <session dir> <kavri_console_host.exe>
set -euo pipefail
session="$1" dir="$2" host="$3"
line='Подключено: сервер «Москва» ✓'
out="$(script -qec "bash '$session' run '$dir' '$host' '$line'" /dev/null)" || {
  echo "the console host failed ($?): $out" >&2
  exit 1
}
count="$(grep -c -F -- "$line" <<<"$out" || true)"
if [ "$count" != 2 ]; then
  echo "expected the line twice on the console, found it $count times in:" >&2
  printf '%s\n' "$out" | od -c | head -40 >&2
  exit 1
fi
echo "both starts showed: $line"
