#!/usr/bin/env bash
# Builds the Linux packages (build/package/kavrivpn_<version>_amd64.deb and
# kavrivpn-demo-core_<version>_amd64.deb) and, with --check, tries them on
# this machine as a user would: validates the menu entry and the AppStream
# metainfo, installs the client with apt, starts it from its menu entry on an
# X server of its own in private PID and network namespaces, ends it,
# purges it and checks that no file of its own is left; then the same with
# the demo core beside it. The check installs into the machine: it needs
# root (or sudo) and leaves the machine as it found it.
#   bash scripts/package.sh [-j N] [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh
check=0
args=()
for a in "$@"; do
  if [ "$a" = --check ]; then check=1; else args+=("$a"); fi
done
parse_script_options "${args[@]+"${args[@]}"}"
bash scripts/install-deps.sh

BUILD_DIR="${KAVRIVPN_PACKAGE_BUILD_DIR:-build/package}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIVPN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
client_deb=$(ls "$BUILD_DIR"/kavrivpn_*_amd64.deb)
demo_deb=$(ls "$BUILD_DIR"/kavrivpn-demo-core_*_amd64.deb)
echo "$client_deb"
echo "$demo_deb"
[ "$check" = 1 ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
desktop_entry=/usr/share/applications/ru.kavrivpn.Client.desktop

# The files shipped, read back from the packages themselves.
work=$(mktemp -d -t kavrivpn-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb --fsys-tarfile "$client_deb" | tar -x -C "$work"
desktop-file-validate "$work$desktop_entry"
appstreamcli validate --no-net "$work/usr/share/metainfo/ru.kavrivpn.Client.metainfo.xml"
shipped() { dpkg-deb -c "$1" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^/*$'; }

# Nothing of an earlier try may be there.
if dpkg-query -W kavrivpn >/dev/null 2>&1 || dpkg-query -W kavrivpn-demo-core >/dev/null 2>&1; then
  $SUDO apt-get purge -y -qq kavrivpn kavrivpn-demo-core >/dev/null
fi

export DEBIAN_FRONTEND=noninteractive
echo "Installing $client_deb"
$SUDO apt-get install -y -qq "./$client_deb" >/dev/null
test -x /usr/bin/kavrivpn && test -f "$desktop_entry"

echo "Starting the client from $desktop_entry"
$SUDO unshare --pid --fork --mount-proc --net env PATH="$PATH" bash scripts/lib/start_from_menu.sh \
  "$desktop_entry" "$BUILD_DIR/installed-client.png"

leftovers() {
  local left=0
  for path in "$@"; do
    case "$path" in
      /opt|/usr|/usr/bin|/usr/share|/usr/share/applications|/usr/share/icons|/usr/share/icons/hicolor|\
      /usr/share/icons/hicolor/*x*|/usr/share/icons/hicolor/*x*/apps|/usr/share/icons/hicolor/scalable|\
      /usr/share/icons/hicolor/scalable/apps|/usr/share/metainfo) continue ;;  # Debian's own folders
    esac
    if [ -e "$path" ] || [ -L "$path" ]; then echo "left behind: $path" >&2; left=1; fi
  done
  if [ -e /opt/kavrivpn ]; then echo "left behind: /opt/kavrivpn" >&2; find /opt/kavrivpn >&2; left=1; fi
  return $left
}

echo "Purging the client"
$SUDO apt-get purge -y -qq kavrivpn >/dev/null
mapfile -t client_files < <(shipped "$client_deb")
leftovers "${client_files[@]}"

echo "Installing the client with the demo core"
$SUDO apt-get install -y -qq "./$client_deb" "./$demo_deb" >/dev/null
test -x /opt/kavrivpn/core/linux/xray
$SUDO apt-get purge -y -qq kavrivpn-demo-core kavrivpn >/dev/null
mapfile -t demo_files < <(shipped "$demo_deb")
leftovers "${client_files[@]}" "${demo_files[@]}"
echo "Package check passed: installed, started from the menu entry, purged without leftovers"
