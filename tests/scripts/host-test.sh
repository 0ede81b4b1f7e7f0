#!/usr/bin/env bash
# The host check (scripts/host.sh) and the test command on it: only a machine whose i386 programs
# fail with "Exec format error" goes without the 32-bit Wine (the i686 suite is then not run); a
# 32-bit Wine that is missing or does not start anywhere else fails the check, and the test command
# with it, with the reason. Stand-ins take the places of the 32-bit Wine loader
# (KIVO_WINE32_LOADER) and of the i386 test program (KIVO_I386_PROBE), so every case runs on any
# host; one case holds the real i386 test program against the real 32-bit Wine.
# Usage: host-test.sh <source dir>
set -uo pipefail
src=$(cd "$1" && pwd)
. "$(dirname "$0")/clone.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

foreign=$work/foreign
kivo_foreign_program "$foreign"
stand_in() { kivo_stand_in "$work/$1" "$2"; }
stand_in loader-ok 'echo "wine-8.0 (Debian 8.0~repack-4)"'
stand_in loader-broken 'echo "wine: could not load ntdll.so: libunwind.so.8: cannot open shared object file" >&2; exit 1'
printf '#!/bin/sh\necho "wine-8.0"\n' >"$work/loader-not-executable"
stand_in runs 'exit 0'
stand_in probe-killed 'echo "Killed" >&2; exit 137'
missing=$work/missing

# check <loader> <probe> [KIVO_HOST_I386 given]: prints "<status>|<KIVO_HOST_I386>|<reason>|<stderr>".
check() {
  (
    unset KIVO_HOST_I386 KIVO_HOST_I386_WHY KIVO_I386_PROBE
    [ -n "${3:-}" ] && export KIVO_HOST_I386=$3
    export KIVO_WINE32_LOADER=$1
    [ -n "$2" ] && export KIVO_I386_PROBE=$2
    . "$src/scripts/host.sh"
    rc=0
    kivo_host_i386 2>"$work/stderr" || rc=$?
    echo "$rc|${KIVO_HOST_I386:-}|${KIVO_HOST_I386_WHY:-}|$(tr '\n' ' ' <"$work/stderr")"
  )
}

# loader, i386 test program, KIVO_HOST_I386 given, status, KIVO_HOST_I386 found, words of the reason
cases=(
  "the loader runs|$work/loader-ok|||0|1|"
  "the loader: Exec format error|$foreign|||0|0|runs no 32-bit x86 code"
  "the loader fails otherwise|$work/loader-broken|||1||could not load ntdll.so: libunwind.so.8"
  "the loader is no program|$work/loader-not-executable|||1||Permission denied"
  "no loader, i386 code runs|$missing|$work/runs||1||is not installed, though this machine runs i386 code"
  "no loader, i386 code: Exec format error|$missing|$foreign||0|0|runs no 32-bit x86 code"
  "no loader, the i386 program fails otherwise|$missing|$work/probe-killed||1||is unknown: an i386 test program failed (status 137): Killed"
  "KIVO_HOST_I386=0 given, a broken loader|$work/loader-broken||0|0|0|KIVO_HOST_I386=0 was given"
  "KIVO_HOST_I386=1 given, no loader|$missing|$foreign|1|0|1|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what loader probe given want_rc want_i386 want_words <<<"$c"
  IFS='|' read -r rc i386 why err <<<"$(check "$loader" "$probe" "$given")"
  said="status $rc, KIVO_HOST_I386=\"$i386\", reason \"$why\", stderr \"$err\""
  if [ "$rc" != "$want_rc" ] || [ "$i386" != "$want_i386" ]; then
    fail "$what: $said; wanted status $want_rc, KIVO_HOST_I386=\"$want_i386\""
  elif [ -n "$want_words" ] && [[ "$why $err" != *"$want_words"* ]]; then
    fail "$what: $said; the reason does not say \"$want_words\""
  elif [ "$rc" = 1 ] && [ -z "$err" ]; then
    fail "$what: failed without a reason"
  else
    echo "ok: $what: $said"
  fi
done

# The real i386 test program tells what the real 32-bit Wine tells (scripts/setup.sh installs it on
# every machine: where i386 code runs no more, it fails with "Exec format error").
if [ -e /usr/lib/wine/wine ]; then
  IFS='|' read -r rc i386 why err <<<"$(check /usr/lib/wine/wine "")"
  IFS='|' read -r prc pi386 pwhy perr <<<"$(check "$missing" "")"
  if [ "$rc" != 0 ]; then
    fail "the real 32-bit Wine: status $rc: $err"
  elif [ "$i386" = 1 ] && [ "$prc" = 1 ] && [[ $perr == *"though this machine runs i386 code"* ]]; then
    echo "ok: the real i386 test program runs, as the real 32-bit Wine does"
  elif [ "$i386" = 0 ] && [ "$prc" = 0 ] && [ "$pi386" = 0 ]; then
    echo "ok: the real i386 test program fails with Exec format error, as the real 32-bit Wine does ($pwhy)"
  else
    fail "the real 32-bit Wine found KIVO_HOST_I386=$i386 ($why); the real i386 test program: status $prc, KIVO_HOST_I386=\"$pi386\", \"$pwhy\", \"$perr\""
  fi
else
  echo "the real i386 test program is not held against the 32-bit Wine: /usr/lib/wine/wine is not installed"
fi

# The test command: a broken 32-bit Wine ends it before the build, with the reason; a machine that
# runs no i386 code goes on to the build (a stand-in that stops there).
for c in "broken|$work/loader-broken|could not load ntdll.so" "no i386|$foreign|"; do
  IFS='|' read -r what loader words <<<"$c"
  clone=$work/clone-${what// /-}
  kivo_test_clone "$src" "$clone"
  echo 3 >"$clone/build-status"
  rc=0
  (for v in "${!KIVO_@}"; do unset "$v"; done; KIVO_WINE32_LOADER=$loader \
    "$clone/scripts/test.sh" >"$clone/out" 2>&1) || rc=$?
  out=$(tr '\n' ' ' <"$clone/out")
  if [ "$what" = broken ]; then
    if [ $rc = 0 ] || [ -f "$clone/built" ] || [[ $out != *"$words"* ]]; then
      fail "the test command with a broken 32-bit Wine: status $rc, $( [ -f "$clone/built" ] && echo "built: $(cat "$clone/built")" || echo "nothing built"), said: $out"
    else
      echo "ok: the test command with a broken 32-bit Wine ends with status $rc before the build: $out"
    fi
  elif [ "$(cat "$clone/built" 2>/dev/null)" != "x86_64 i686" ]; then
    fail "the test command on a machine that runs no i386 code did not go on to build: status $rc, said: $out"
  else
    echo "ok: the test command on a machine that runs no i386 code goes on to build both architectures"
  fi
done
exit $failed
