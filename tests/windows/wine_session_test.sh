#!/usr/bin/env bash
# When wine_session.sh trusts a prefix, against stand-ins for wine64 and
# wineserver that keep a log of what they were asked: a prefix is reused
# only when it was booted by this script, its registry is on disk and no
# test has used it; a boot whose registry never reached the disk fails.
#   wine_session_test.sh <wine_session.sh>
set -uo pipefail
session="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The stand-ins. The server "runs" while $STATE/server exists; a boot writes
# the registry files unless KAVRI_STUB_UNSAVED is set (a server killed before
# it wrote them).
mkdir -p "$work/tools"
cat >"$work/tools/wineserver" <<'STUB'
#!/usr/bin/env bash
echo "wineserver $*" >>"$KAVRI_STUB_STATE/log"
case "$1" in
  -p*) if [ -e "$KAVRI_STUB_STATE/server" ]; then exit 2; fi; echo "$1" >"$KAVRI_STUB_STATE/server" ;;
  -k) [ -e "$KAVRI_STUB_STATE/server" ] || exit 1; rm -f "$KAVRI_STUB_STATE/server" ;;
  -w) rm -f "$KAVRI_STUB_STATE/server" ;;
esac
STUB
cat >"$work/tools/wine64" <<'STUB'
#!/usr/bin/env bash
echo "wine64 $* (user $USER)" >>"$KAVRI_STUB_STATE/log"
if [ "$*" = "wineboot --init" ] && [ -z "${KAVRI_STUB_UNSAVED:-}" ]; then
  for f in system.reg user.reg userdef.reg; do echo "WINE REGISTRY Version 2" >"$WINEPREFIX/$f"; done
fi
STUB
chmod +x "$work/tools/"*
export KAVRI_WINE_TOOLS="$work/tools"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A session dir with a trusted, unused prefix (as the build leaves one) and
# its listing server still running; the log is emptied.
trusted_session() {
  local dir="$1"
  mkdir -p "$dir/state"
  export KAVRI_STUB_STATE="$dir/state"
  bash "$session" run "$dir" program.exe --gtest_list_tests >/dev/null 2>&1 || fail "listing in $dir failed"
  : >"$KAVRI_STUB_STATE/log"
}
booted() { grep -qxF "wine64 wineboot --init (user Иван)" "$KAVRI_STUB_STATE/log"; }

# name | what is done to the trusted prefix | booted again?
while IFS='|' read -r name change boots; do
  dir="$work/$name"
  trusted_session "$dir"
  (cd "$dir" && eval "$change")
  bash "$session" start "$dir" >/dev/null 2>&1 || fail "$name: start failed"
  if [ "$boots" = yes ]; then
    booted || fail "$name: the prefix was reused"
  else
    ! booted || fail "$name: a trusted prefix was booted again"
  fi
  [ -s "$dir/prefix/user.reg" ] || fail "$name: no registry after the start"
  grep -qx -- "-p600" "$KAVRI_STUB_STATE/server" 2>/dev/null || fail "$name: the run's server is not the kept-alive one"
  bash "$session" stop "$dir" >/dev/null 2>&1 || fail "$name: stop failed"
  [ ! -e "$dir/prefix" ] || fail "$name: the prefix outlived the stop"
  [ ! -e "$KAVRI_STUB_STATE/server" ] || fail "$name: the server outlived the stop"
done <<'CASES'
fresh-and-unused|true|no
registry-never-saved|rm prefix/user.reg|yes
registry-empty|: >prefix/system.reg|yes
booted-by-another-version|echo ready >prefix/.kavri-ready|yes
used-by-a-test|touch used|yes
CASES

# A run in an untrusted prefix boots it first, as its own user.
dir="$work/run-untrusted"
trusted_session "$dir"
rm "$dir/prefix/userdef.reg"
bash "$session" run "$dir" test.exe --gtest_filter=A.B >/dev/null 2>&1 || fail "run-untrusted: run failed"
booted || fail "run-untrusted: ran in a prefix without its registry"
grep -qxF "wine64 test.exe --gtest_filter=A.B (user Иван)" "$KAVRI_STUB_STATE/log" || fail "run-untrusted: the program didn't run"
bash "$session" stop "$dir" >/dev/null 2>&1

# A boot whose registry never reaches the disk is refused, and leaves no
# prefix marked ready.
dir="$work/unsaved-boot"
mkdir -p "$dir/state"
export KAVRI_STUB_STATE="$dir/state"
if KAVRI_STUB_UNSAVED=1 bash "$session" start "$dir" >/dev/null 2>"$dir/err"; then
  fail "unsaved-boot: a prefix without its registry was accepted"
fi
grep -q "no registry on disk" "$dir/err" || fail "unsaved-boot: the failure doesn't say why: $(cat "$dir/err")"
[ ! -e "$dir/prefix/.kavri-ready" ] || fail "unsaved-boot: the prefix is marked ready"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "all session cases passed"
