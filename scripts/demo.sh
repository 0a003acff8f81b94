#!/usr/bin/env bash
# Starts the client from a build's staged folder, against the local demo
# service unless a service is configured. Its folder (configuration, the
# service's analytics events, the session) is removed at the end unless
# --keep is given. scripts/restart-demo-client.sh ends the client and has it
# started again against the same service (BUILD_DIR/demo-folder names the
# folder while the demo runs); a SIGINT or SIGTERM to this script ends the
# client, then the service.
#   bash scripts/demo.sh BUILD_DIR [--keep] [-- arguments for the client]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
if [ $# -lt 1 ]; then echo "usage: bash scripts/demo.sh BUILD_DIR [--keep] [-- client arguments]" >&2; exit 2; fi
BUILD_DIR="$(cd "$1" && pwd)"
shift
parse_script_options "$@"
check_display || exit 1

STAGE="$BUILD_DIR/stage/app/client"
DEMO_DIR="$(mktemp -d -t kavrivpn-demo.XXXXXX)"
cleanup() {
  if [ -n "${CLIENT_PID:-}" ] && kill -0 "$CLIENT_PID" 2>/dev/null; then
    kill -TERM "$CLIENT_PID" 2>/dev/null || true
    wait "$CLIENT_PID" 2>/dev/null || true
  fi
  if [ "$(cat "$BUILD_DIR/demo-folder" 2>/dev/null)" = "$DEMO_DIR" ]; then rm -f "$BUILD_DIR/demo-folder"; fi
  if [ -n "${SERVICE_PID:-}" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  if [ "$KEEP" = 1 ]; then
    echo "Demo folder kept: $DEMO_DIR"
  else
    rm -rf "$DEMO_DIR"
  fi
}
trap cleanup EXIT

configured=0
if [ -n "${KAVRIVPN_BASE_URL:-}" ] || [ -n "${KAVRIVPN_CONFIG:-}" ] || [ -f "$STAGE/kavrivpn.ini" ]; then
  configured=1
fi

if [ "$configured" = 0 ] && [ -x "$BUILD_DIR/tools/devservice/devservice" ]; then
  PORT_FILE="$DEMO_DIR/port"
  # The demo's Google client: the stand-in's consent page and token endpoint
  # know it, and its ID tokens are signed for it.
  GOOGLE_CLIENT_ID="123456789012-demo0000000000000000000000000000.apps.googleusercontent.com"
  GOOGLE_CLIENT_SECRET="GOCSPX-demo$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  "$BUILD_DIR/tools/devservice/devservice" --port 0 --port-file "$PORT_FILE" \
      --events-file "$DEMO_DIR/posthog-events.jsonl" \
      --google-client-id "$GOOGLE_CLIENT_ID" --google-client-secret "$GOOGLE_CLIENT_SECRET" &
  SERVICE_PID=$!
  for _ in $(seq 1 100); do [ -s "$PORT_FILE" ] && break; sleep 0.05; done
  PORT="$(cat "$PORT_FILE")"
  BASE="http://127.0.0.1:$PORT"
  cat > "$DEMO_DIR/kavrivpn.ini" <<INI
[service]
base_url = $BASE
[posthog]
key = phc_demo
host = $BASE/posthog
[flags]
service_url = $BASE
[google]
client_id = $GOOGLE_CLIENT_ID
client_secret = $GOOGLE_CLIENT_SECRET
auth_uri = $BASE/google/auth
token_uri = $BASE/google/token
certs_uri = $BASE/google/certs
[oauth]
icon_script_url = $BASE/static/icons.js
[support]
telegram_url = tg://resolve?domain=kavrivpn_support
email = support@kavrivpn.local
INI
  export KAVRIVPN_CONFIG="$DEMO_DIR/kavrivpn.ini"
  echo "Demo service on $BASE (accounts: demo@kavrivpn.local / demo12345)"
fi

export APPDATA="${APPDATA:-$DEMO_DIR/appdata}"
# Without a session bus GNOME's settings can't be committed to dconf (each
# write only warns); the demo then keeps its proxy switch in GSettings'
# keyfile, which `gsettings get org.gnome.system.proxy mode` reads back.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${GSETTINGS_BACKEND:-}" ]; then
  export GSETTINGS_BACKEND=keyfile
fi
removal="removed at the end unless --keep"
if [ "$KEEP" = 1 ]; then removal="kept at the end"; fi
echo "Demo folder: $DEMO_DIR (analytics events: $DEMO_DIR/posthog-events.jsonl, session: $APPDATA/KAVRIVPN; $removal)"

echo "$DEMO_DIR" > "$BUILD_DIR/demo-folder"

cd "$STAGE"
# The client runs as a child the script waits for, so that a restart can end
# it and start it again while the service goes on. A child started in the
# background ignores the terminal's Ctrl+C: the script hands it on.
trap 'kill -TERM "$CLIENT_PID" 2>/dev/null || true' INT TERM
while :; do
  rm -f "$DEMO_DIR/restart"
  ./kavrivpn "${REST[@]+"${REST[@]}"}" &
  CLIENT_PID=$!
  echo "$CLIENT_PID" > "$DEMO_DIR/client.pid"
  status=0
  wait "$CLIENT_PID" || status=$?
  # A signal handed on interrupts the wait; the client's own end follows.
  while kill -0 "$CLIENT_PID" 2>/dev/null; do
    status=0
    wait "$CLIENT_PID" || status=$?
  done
  if [ ! -e "$DEMO_DIR/restart" ]; then break; fi
  echo "Starting the client again against the same demo service"
done
exit "$status"
