#!/usr/bin/env bash
# Installs everything the client, its stand-ins and its tests need on Debian.
# Idempotent: when every package is already present it only runs dpkg-query.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # scripts/windows-sdk.sh: apt-get source unpacks with dpkg-source.
  dpkg-dev
  qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5svg5
  # Qt's own texts (dialog buttons, context menus) in Russian: qtbase_ru.qm.
  qttranslations5-l10n
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  libsodium-dev libsecret-1-dev gnome-keyring dbus-daemon libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-apps imagemagick fonts-dejavu-core
  # The pictures' redraw from their SVG sources (scripts/draw-pictures.sh), and
  # the architecture picture's from docs/architecture.dot.
  librsvg2-bin graphviz
  # The interface font off Windows (in place of Segoe UI).
  fonts-crosextra-carlito
  # The layering check (scripts/check_layers.py) and the targets picture of docs/architecture.md.
  python3 graphviz
  curl procps g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
  # The Windows side's tests: GoogleTest's sources for the mingw build, Wine to run them.
  googletest wine64
  # The Windows installer (scripts/package-windows.sh).
  nsis
  # Clicks in the real client's window on its own X server.
  xdotool
  # A notification area on that X server, for the journey's close to the tray,
  # and the journey's window-manager close (a WM_DELETE_WINDOW message).
  trayer libxcb1-dev
  # The Linux package's checks (scripts/package.sh --check): the AppStream
  # metainfo and the menu entry validated, the entry started as a menu does.
  appstream desktop-file-utils
  # The benchmarks that press the real client's buttons through XTEST and read its screen.
  libx11-dev libxtst-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
