#!/usr/bin/env bash
# Makes the Windows installer, kavrivpn-setup-<version>.exe, on Linux:
# installs what is needed, builds the Windows SDK (or finds it in its
# cache), cross-builds the client (Release) and packs it with makensis.
#   bash scripts/package-windows.sh [-j N] [--core DIR]
# --core DIR (or KAVRIVPN_WINDOWS_CORE_DIR): a folder holding the real Xray
# core for Windows (xray.exe, geoip.dat, geosite.dat); without it the
# installer carries the demo's stand-in core, which forwards to loopback
# addresses only. The installer lands in build/package-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/options.sh

core_dir="${KAVRIVPN_WINDOWS_CORE_DIR:-}"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --core)
      if [ $# -lt 2 ]; then echo "--core needs a folder" >&2; exit 2; fi
      core_dir="$2"; shift 2 ;;
    --core=*) core_dir="${1#--core=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
parse_script_options "${args[@]+"${args[@]}"}"
if [ ${#REST[@]} -gt 0 ]; then echo "Unknown arguments: ${REST[*]}" >&2; exit 2; fi
if [ -n "$core_dir" ]; then
  core_dir="$(cd "$core_dir" && pwd)"
  for f in xray.exe geoip.dat geosite.dat; do
    [ -f "$core_dir/$f" ] || { echo "$core_dir holds no $f" >&2; exit 2; }
  done
fi

bash scripts/install-deps.sh
sdk="$(bash scripts/windows-sdk.sh -j "$JOBS" | tail -n 1)"
BUILD_DIR="${KAVRIVPN_WINDOWS_PACKAGE_BUILD_DIR:-build/package-windows}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKAVRIVPN_BUILD_TESTS=OFF -DKAVRIVPN_WINDOWS_SDK="$sdk" \
  -DKAVRIVPN_WINDOWS_CORE_DIR="$core_dir" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target windows_installer

version="$(sed -n 's/^project(KavriVPN VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
installer="$BUILD_DIR/kavrivpn-setup-$version.exe"
[ -f "$installer" ] || { echo "no installer was made ($installer)" >&2; exit 1; }
echo "Installer: $installer ($(du -h "$installer" | cut -f1))"
if [ -z "$core_dir" ]; then
  echo "It carries the demo's stand-in core (loopback addresses only); give --core DIR for a real one."
fi
