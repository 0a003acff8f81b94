#!/usr/bin/env bash
# Builds the libraries the Windows client links, from Debian's own source
# packages with Debian's mingw-w64 compilers (posix thread model):
#   OpenSSL 3 (shared), Qt 5.15 qtbase (Core, Gui, Widgets, Network, Test and
#   the platform plugins) and cpp-httplib's header-only httplib.h.
#
#   bash scripts/windows-sdk.sh [-j N]
#
# Prints the SDK's folder (a CMake prefix) as the last line of its output; the
# progress goes to standard error. The SDK is cached outside the clone, in
#   ${KAVRIVPN_WINDOWS_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrivpn/windows-sdk}/<key>
# where the key names the source versions, the compiler and the options, so a
# machine builds it once. It is built in a temporary folder beside the cache
# and renamed into place only when complete: an interrupted build is never
# taken for a finished one. Needs a deb-src entry for the machine's Debian
# mirror: the script adds one (/etc/apt/sources.list.d/kavrivpn-deb-src.sources,
# the same mirrors and suites as the machine's own entries, component main).
set -euo pipefail

JOBS=$(( $(nproc) < 8 ? $(nproc) : 8 ))
while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs) JOBS="$2"; shift 2 ;;
    -j*) JOBS="${1#-j}"; shift ;;
    --jobs=*) JOBS="${1#--jobs=}"; shift ;;
    *) echo "windows-sdk.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case "$JOBS" in ''|*[!0-9]*|0) echo "windows-sdk.sh: the job count must be a whole number above 0" >&2; exit 2 ;; esac

say() { echo "windows-sdk: $*" >&2; }
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

TRIPLE=x86_64-w64-mingw32
for tool in $TRIPLE-gcc-posix $TRIPLE-g++-posix $TRIPLE-windres apt-get dpkg-source perl make flock; do
  if ! command -v "$tool" >/dev/null; then
    say "$tool is missing: run scripts/install-deps.sh first"
    exit 1
  fi
done

# --- Source entries -------------------------------------------------------
# The deb-src twin of every entry of the machine's Debian mirrors (one-line
# and deb822 files alike), limited to the component main, with the entry's
# own options (its Signed-By), so apt sees no conflicting values.
SRC_LIST=/etc/apt/sources.list.d/kavrivpn-deb-src.sources
source_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '
      $1 == "deb" {
        signed = ""; i = 2
        if ($2 ~ /^\[/) {
          opts = ""
          for (; i <= NF; i++) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } }
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        }
        uri = $i; suite = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (main && uri ~ /debian/) {
          print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite; print "Components: main"
          if (signed != "") print "Signed-By: " signed
          print ""
        }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$SRC_LIST" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && comps ~ /(^| )main( |$)/ && uris ~ /debian/ && enabled != "no") {
          print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites; print "Components: main"
          if (signed != "") print "Signed-By: " signed
          print ""
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key); val = $0; sub(/^[^:]*:[ \t]*/, "", val)
        if (key == "types") types = val
        else if (key == "uris") uris = val
        else if (key == "suites") suites = val
        else if (key == "components") comps = val
        else if (key == "signed-by") signed = val
        else if (key == "enabled") enabled = tolower(val)
      }
      END { flush() }' "$f"
  done
}

apt_update() {
  say "apt-get update"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
}

ensure_source_entries() {
  local wanted
  wanted="# Debian's source packages, for scripts/windows-sdk.sh
$(source_entries)"
  if [ "$wanted" = "# Debian's source packages, for scripts/windows-sdk.sh" ]; then
    say "no Debian mirror found in /etc/apt: can't add a deb-src entry"
    exit 1
  fi
  if [ ! -f "$SRC_LIST" ] || [ "$(cat "$SRC_LIST")" != "$wanted" ]; then
    say "adding $SRC_LIST"
    printf '%s\n' "$wanted" | $SUDO tee "$SRC_LIST" >/dev/null
    apt_update
  fi
}

# The version apt-get source would fetch for a source package.
source_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null |
    sed -n "s/^'[^']*' $1_\([^ ]*\)\.dsc .*/\1/p" | head -n 1
}

ensure_source_entries
OPENSSL_VERSION=$(source_version openssl)
if [ -z "$OPENSSL_VERSION" ]; then
  apt_update
  OPENSSL_VERSION=$(source_version openssl)
fi
QTBASE_VERSION=$(source_version qtbase-opensource-src)
HTTPLIB_VERSION=$(source_version cpp-httplib)
if [ -z "$OPENSSL_VERSION" ] || [ -z "$QTBASE_VERSION" ] || [ -z "$HTTPLIB_VERSION" ]; then
  say "apt-get source finds no openssl, qtbase-opensource-src or cpp-httplib (check $SRC_LIST)"
  exit 1
fi
case "$OPENSSL_VERSION" in 3.*) ;; *) say "openssl $OPENSSL_VERSION is not OpenSSL 3"; exit 1 ;; esac
case "$QTBASE_VERSION" in 5.15.*) ;; *) say "qtbase $QTBASE_VERSION is not Qt 5.15"; exit 1 ;; esac

# --- The key ----------------------------------------------------------------
# Debian's +dfsg tarball lacks wintab.h and the bundled SQLite. The client
# draws with the raster engine and uses neither OpenGL, Direct2D, Qt Sql nor
# Qt Concurrent: leaving them out saves a quarter of the build.
QT_OPTIONS="-xplatform win32-g++ -release -opensource -confirm-license -nomake examples -nomake tests
 -no-dbus -no-icu -no-sql-sqlite -no-feature-tabletevent -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype
 -qt-harfbuzz -qt-pcre -no-opengl -no-direct2d -no-feature-sql -no-feature-concurrent -openssl-linked"
OPENSSL_OPTIONS="mingw64 --libdir=lib no-tests shared"
# OpenSSL reads its configuration file from OPENSSLDIR when it starts, and
# loads engines and providers a configuration names from ENGINESDIR and
# MODULESDIR. By default these are folders of the build's prefix, which on a
# user's machine name folders of the current drive that any user may create.
# They are compiled in as the folder Windows builds of OpenSSL use instead,
# writable by administrators only (Configure takes no Windows path for them,
# so they are given to make).
OPENSSL_WINDOWS_DIR="C:/Program Files/Common Files/SSL"
OPENSSL_DIRS=("OPENSSLDIR=$OPENSSL_WINDOWS_DIR" "ENGINESDIR=$OPENSSL_WINDOWS_DIR/engines-3"
  "MODULESDIR=$OPENSSL_WINDOWS_DIR/ossl-modules")
COMPILER=$($TRIPLE-g++-posix --version | head -n 1)
# Raise when the recipe below changes in a way the options don't show.
RECIPE=1
KEY_TEXT="openssl=$OPENSSL_VERSION qtbase=$QTBASE_VERSION httplib=$HTTPLIB_VERSION compiler=$COMPILER
openssl-options=$OPENSSL_OPTIONS ${OPENSSL_DIRS[*]} qt-options=$QT_OPTIONS recipe=$RECIPE"
HASH=$(printf '%s' "$KEY_TEXT" | sha256sum | cut -c1-12)
KEY="qt-${QTBASE_VERSION%%+*}-openssl-${OPENSSL_VERSION%%-*}-$HASH"

CACHE_ROOT="${KAVRIVPN_WINDOWS_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrivpn/windows-sdk}"
PREFIX="$CACHE_ROOT/$KEY"
mkdir -p "$CACHE_ROOT"
if [ -f "$PREFIX/sdk.txt" ]; then
  echo "$PREFIX"
  exit 0
fi

# One build at a time per cache: a second caller waits and then finds it done.
exec 9>"$CACHE_ROOT/.lock"
flock 9
if [ -f "$PREFIX/sdk.txt" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d "$CACHE_ROOT/.build-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ROOT="$WORK/root"      # installs land in $ROOT$PREFIX, renamed to $PREFIX at the end
STAGE="$ROOT$PREFIX"
LOG="$WORK/build.log"
START=$(date +%s)
say "building $KEY with $JOBS jobs (log: $LOG while it runs)"
run_logged() {
  if ! "$@" >>"$LOG" 2>&1; then
    say "failed: $*"
    tail -n 40 "$LOG" >&2
    exit 1
  fi
}

# The compilers under the plain triple names that Qt's and OpenSSL's build
# systems append to their prefix: the posix thread model ones (the plain
# x86_64-w64-mingw32-g++ is the win32 model, without std::mutex in QtTest).
TOOLCHAIN="$WORK/toolchain"
mkdir -p "$TOOLCHAIN"
ln -s "$(command -v $TRIPLE-gcc-posix)" "$TOOLCHAIN/$TRIPLE-gcc"
ln -s "$(command -v $TRIPLE-g++-posix)" "$TOOLCHAIN/$TRIPLE-g++"
for tool in ar as dlltool ld nm objcopy objdump ranlib strip windres; do
  ln -s "$(command -v $TRIPLE-$tool)" "$TOOLCHAIN/$TRIPLE-$tool"
done

say "fetching the sources"
mkdir -p "$WORK/src"
(cd "$WORK/src" && run_logged apt-get source -q "openssl=$OPENSSL_VERSION" \
  "qtbase-opensource-src=$QTBASE_VERSION" "cpp-httplib=$HTTPLIB_VERSION")
only_dir() {
  local found=("$WORK"/src/$1-*/)
  if [ ${#found[@]} -ne 1 ] || [ ! -d "${found[0]}" ]; then say "no single source folder $1-*"; exit 1; fi
  echo "${found[0]%/}"
}
OPENSSL_SRC=$(only_dir openssl)
QT_SRC=$(only_dir qtbase-opensource-src)
HTTPLIB_SRC=$(only_dir cpp-httplib)

say "OpenSSL $OPENSSL_VERSION"
(cd "$OPENSSL_SRC" &&
  run_logged ./Configure $OPENSSL_OPTIONS --cross-compile-prefix="$TOOLCHAIN/$TRIPLE-" --prefix="$PREFIX" &&
  run_logged make -j "$JOBS" "${OPENSSL_DIRS[@]}" &&
  run_logged make install_sw DESTDIR="$ROOT")

say "Qt qtbase $QTBASE_VERSION"
mkdir -p "$WORK/qt-build"
# shellcheck disable=SC2086
(cd "$WORK/qt-build" &&
  run_logged "$QT_SRC/configure" -prefix "$PREFIX" $QT_OPTIONS \
    -device-option CROSS_COMPILE="$TOOLCHAIN/$TRIPLE-" \
    OPENSSL_PREFIX="$STAGE" OPENSSL_LIBS="-L$STAGE/lib -lssl -lcrypto" -I "$STAGE/include" -L "$STAGE/lib" &&
  run_logged make -j "$JOBS" &&
  run_logged make install INSTALL_ROOT="$ROOT")

say "cpp-httplib $HTTPLIB_VERSION"
if [ ! -f "$HTTPLIB_SRC/httplib.h" ]; then say "no httplib.h in $HTTPLIB_SRC"; exit 1; fi
cp "$HTTPLIB_SRC/httplib.h" "$STAGE/include/httplib.h"

mkdir -p "$STAGE/share/licenses"
cp "$OPENSSL_SRC/LICENSE.txt" "$STAGE/share/licenses/openssl.txt"
cp "$QT_SRC/LICENSE.LGPL3" "$STAGE/share/licenses/qt-lgpl3.txt"
cp "$HTTPLIB_SRC/LICENSE" "$STAGE/share/licenses/cpp-httplib.txt"

printf '%s\nbuilt in %s s with %s jobs\n' "$KEY_TEXT" "$(( $(date +%s) - START ))" "$JOBS" >"$STAGE/sdk.txt"
mv -T "$STAGE" "$PREFIX"
say "done in $(( $(date +%s) - START )) s: $PREFIX"
echo "$PREFIX"
