#!/usr/bin/env bash
# One suite of tests: a build tree's ctest run in a Wine prefix of its own on a virtual display of
# its own. scripts/test.sh runs one per architecture, its output into build/<arch>/test.log.
# Usage: suite.sh <arch> <jobs> [ctest args...]
# Under the emulator (scripts/emulation.sh: KIVO_I386_EMULATED=1) the i686 suite runs its set, the
# tests labelled i686-set (tests/i686-set.txt; KIVO_EMULATED_SUITE=whole runs all of them), and then
# the x86_64 tree's cross-architecture tests (label crossarch) in the same prefix, where both halves
# of the system run; outside the emulator the x86_64 suite leaves those out.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
arch=$1 jobs=$2
shift 2
other=x86_64
[ "$arch" = x86_64 ] && other=i686
. scripts/wine-env.sh
trap kivo_wine_down EXIT
kivo_wine_up "$here/build/$arch/wineprefix" "$here/build/$arch" "$here/build/$other" || exit 1

rc=0
# run <tree> <what> <ctest args...>
run() {
  local tree=$1 what=$2 start
  shift 2
  start=$(date +%s)
  ctest --test-dir "build/$tree" --output-on-failure -j "$jobs" "$@" || rc=1
  echo "test: $what took $(($(date +%s) - start)) s"
}
if [ "${KIVO_I386_EMULATED:-}" = 1 ]; then
  if [ "${KIVO_EMULATED_SUITE:-set}" = whole ]; then
    run "$arch" "the $arch suite, the whole of it, under emulation" --no-tests=error "$@"
  else
    run "$arch" "the $arch suite's set under emulation" --no-tests=error -L '^i686-set$' "$@"
  fi
  [ "$arch" = i686 ] && run x86_64 "the x86_64 cross-architecture tests under emulation" --no-tests=ignore -L '^crossarch$' "$@"
elif [ "$arch" = x86_64 ] && [ "${KIVO_CROSSARCH_ELSEWHERE:-}" = 1 ]; then
  run "$arch" "the $arch suite" --no-tests=error -LE '^crossarch$' "$@"
else
  run "$arch" "the $arch suite" --no-tests=error "$@"
fi
exit $rc
