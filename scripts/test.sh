#!/usr/bin/env bash
# Installs what is missing, builds x86_64 and i686 and runs the tests of both under Wine.
# The two suites run side by side (scripts/suite.sh), each in a Wine prefix of its own (its own frame
# section, registry and devices) on a virtual display of its own. Each prefix holds both halves of
# the system; the cross-architecture tests use the other build's programs. A suite is one ctest run
# in one prefix, never split over prefixes: every prefix sees the same build tree, and files a test
# writes beside its program are ordered only by the resource locks of one ctest run.
# Lines are marked [x86_64] and [i686]; each suite's summary follows at the end.
# The i686 suite runs natively where the machine runs i386 code (scripts/host.sh). Where it does not
# (KIVO_HOST_I386=0 acts as if it did not), it runs under QEMU's user-mode emulator in a namespace of
# its own (scripts/emulation.sh): its set of tests (tests/i686-set.txt; KIVO_EMULATED_SUITE=whole
# runs all of it), followed by the x86_64 tree's cross-architecture tests, which the x86_64 suite
# then leaves to it. Where even that cannot be had, the x86_64 suite runs in a prefix of the 64-bit
# half alone, with the tests that need the 32-bit half skipped, and the i686 suite is reported as
# not run, with the reason; the exit status is then the x86_64 suite's. Where i386 code runs, a
# 32-bit Wine that is missing or does not start ends the command at once with the reason.
# Extra arguments go to every ctest run (for example -R FrameSection); KIVO_TEST_ARCHS chooses the
# suites ("x86_64", "i686" or both, the default), KIVO_TEST_JOBS the jobs of each suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh
. scripts/host.sh
. scripts/emulation.sh
kivo_host_i386
scripts/build.sh x86_64 i686

read -r -a asked <<<"${KIVO_TEST_ARCHS:-x86_64 i686}"
case ${KIVO_EMULATED_SUITE:-set} in
  set | whole) ;;
  *) echo "test: KIVO_EMULATED_SUITE is set or whole, not ${KIVO_EMULATED_SUITE}" >&2; exit 2 ;;
esac
archs=()
not_run=()
emulated=0
for arch in "${asked[@]}"; do
  case $arch in
    x86_64) archs+=("$arch") ;;
    i686)
      if [ "$KIVO_HOST_I386" = 1 ]; then
        archs+=("$arch")
      elif kivo_emulation_check; then
        archs+=("$arch")
        emulated=1
      else
        not_run+=("$arch")
        KIVO_HOST_I386_WHY="$KIVO_HOST_I386_WHY, and it cannot be emulated here: $KIVO_EMULATION_WHY"
      fi
      ;;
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
  local arch=$1
  shift
  if [ "$arch" = i686 ] && [ $emulated = 1 ]; then
    KIVO_CROSSARCH_ELSEWHERE=0 kivo_emulated scripts/suite.sh "$arch" "$jobs" "$@"
  elif [ "$arch" = x86_64 ]; then
    KIVO_CROSSARCH_ELSEWHERE=$emulated KIVO_I386_EMULATED=0 scripts/suite.sh "$arch" "$jobs" "$@"
  else
    KIVO_CROSSARCH_ELSEWHERE=0 KIVO_I386_EMULATED=0 scripts/suite.sh "$arch" "$jobs" "$@"
  fi >"build/$arch/test.log" 2>&1
}
[ $emulated = 1 ] && echo "test: the i686 suite runs under QEMU's user-mode emulator: $KIVO_HOST_I386_WHY"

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

# kivo_emulated_count <log>: what the i686 suite ran under the emulator.
kivo_emulated_count() {
  local n what="tests of the set"
  n=($(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$1"))
  [ "${KIVO_EMULATED_SUITE:-set}" = whole ] && what="tests of the whole suite"
  echo "${n[0]:-0} $what, and ${n[1]:-0} cross-architecture tests of the x86_64 tree"
}

# Each suite's summary, from its log.
for arch in "${asked[@]}"; do
  echo
  if [[ " ${not_run[*]} " == *" $arch "* ]]; then
    echo "===== the $arch suite: not run: $KIVO_HOST_I386_WHY ====="
    continue
  fi
  log=build/$arch/test.log
  if [ "$arch" = i686 ] && [ $emulated = 1 ]; then
    echo "===== the $arch suite: under emulation: $(kivo_emulated_count "$log") ====="
  elif [ "$arch" = i686 ]; then
    echo "===== the $arch suite: natively ====="
  else
    echo "===== the $arch suite ====="
  fi
  if grep -q 'tests passed, ' "$log"; then
    sed -n '/tests passed, /,$p' "$log"
  else
    echo "$log ended without a ctest summary:"
    tail -20 "$log"
    failed=1
  fi
done
exit $failed
