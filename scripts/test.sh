#!/usr/bin/env bash
# Installs what is missing, builds x86_64 and i686 and runs every test of both under Wine.
# The two suites run side by side, each in a Wine prefix of its own (its own frame section, registry
# and devices) on a virtual display of its own. Each prefix holds both halves of the system; the
# cross-architecture tests use the other build's programs. A suite is one ctest run, never split
# over prefixes: every prefix sees the same build tree, and files a test writes beside its program
# are ordered only by the resource locks of one ctest run.
# Lines are marked [x86_64] and [i686]; each suite's summary follows at the end.
# On a machine that runs no i386 code (scripts/host.sh; KIVO_HOST_I386=0 acts as if it were one),
# both architectures are still built, the x86_64 suite runs in a prefix of the 64-bit half alone
# with the tests that need the 32-bit half skipped, and the i686 suite is reported as not run, with
# the reason, in the place of its summary; the exit status is then the x86_64 suite's. Where i386
# code runs, a 32-bit Wine that is missing or does not start ends the command at once with the reason.
# Extra arguments go to every ctest run (for example -R FrameSection); KIVO_TEST_ARCHS chooses the
# suites ("x86_64", "i686" or both, the default), KIVO_TEST_JOBS the jobs of each suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh
. scripts/host.sh
kivo_host_i386
scripts/build.sh x86_64 i686

read -r -a asked <<<"${KIVO_TEST_ARCHS:-x86_64 i686}"
archs=()
not_run=()
for arch in "${asked[@]}"; do
  case $arch in
    x86_64) archs+=("$arch") ;;
    i686) if [ "$KIVO_HOST_I386" = 1 ]; then archs+=("$arch"); else not_run+=("$arch"); fi ;;
    *) echo "test: KIVO_TEST_ARCHS holds x86_64 and i686, not $arch" >&2; exit 2 ;;
  esac
done
for arch in "${not_run[@]}"; do echo "test: the $arch suite is not run: $KIVO_HOST_I386_WHY"; done
if [ ${#archs[@]} -eq 0 ]; then
  echo "test: no suite asked for can run here"
  exit 1
fi
jobs=${KIVO_TEST_JOBS:-$(( ($(nproc) * 2 + ${#archs[@]} - 1) / ${#archs[@]} ))}

# run_suite <arch> <ctest args...>: one suite, its output into build/<arch>/test.log.
run_suite() {
  local arch=$1 other=x86_64
  shift
  [ "$arch" = x86_64 ] && other=i686
  (
    . scripts/wine-env.sh
    trap kivo_wine_down EXIT
    kivo_wine_up "$here/build/$arch/wineprefix" "$here/build/$arch" "$here/build/$other"
    start=$(date +%s)
    rc=0
    ctest --test-dir "build/$arch" --output-on-failure --no-tests=error -j "$jobs" "$@" || rc=$?
    echo "test: the $arch suite took $(($(date +%s) - start)) s"
    exit $rc
  ) >"build/$arch/test.log" 2>&1
}

pids=()
tails=()
for arch in "${archs[@]}"; do
  rm -f build/"$arch"/test-*.log
  : >"build/$arch/test.log"
  run_suite "$arch" "$@" &
  pids+=($!)
  # the suite's lines as they come; ends with the suite
  tail --pid=$! -n +1 -F "build/$arch/test.log" 2>/dev/null | sed -u "s|^|[$arch] |" &
  tails+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
wait "${tails[@]}" 2>/dev/null || true

# Each suite's summary, from its log.
for arch in "${asked[@]}"; do
  echo
  if [[ " ${not_run[*]} " == *" $arch "* ]]; then
    echo "===== the $arch suite: not run: $KIVO_HOST_I386_WHY ====="
    continue
  fi
  echo "===== the $arch suite ====="
  log=build/$arch/test.log
  if grep -q 'tests passed, ' "$log"; then
    sed -n '/tests passed, /,$p' "$log"
  else
    echo "$log ended without a ctest summary:"
    tail -20 "$log"
    failed=1
  fi
done
exit $failed
