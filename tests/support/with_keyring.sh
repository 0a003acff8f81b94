#!/usr/bin/env bash
# Runs a command beside a secret service of its own: a private session bus
# (dbus-run-session) with GNOME Keyring on it, unlocked, keeping its keyrings
# in a temporary folder. Nothing of the desktop's own keyring is reachable.
# Usage: with_keyring.sh <command> [args...]
set -euo pipefail
if [ -z "${KAVRIVPN_KEYRING_BUS:-}" ]; then
  KAVRIVPN_KEYRING_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home"
# A fresh login keyring is made and unlocked with this password, no prompt.
printf 'kavri-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
export KAVRIVPN_TEST_PRIVATE_KEYRING=1
"$@"
