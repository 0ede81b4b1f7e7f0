#!/usr/bin/env bash
# Installs what is missing, builds x86_64 and i686 and runs every test of both under Wine. The two
# suites run side by side, each in its own Wine prefix on its own virtual display (a prefix holds
# both halves of the system: the cross-architecture tests use the other build's programs); their
# lines are marked [x86_64] and [i686], and each suite's ctest summary follows at the end.
# Extra arguments go to both ctest runs (for example -R FrameSection); KIVO_TEST_ARCHS chooses the
# suites ("x86_64", "i686" or both, the default), KIVO_TEST_JOBS the jobs of each (default: the
# number of processors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh
scripts/build.sh x86_64 i686

read -r -a archs <<<"${KIVO_TEST_ARCHS:-x86_64 i686}"
jobs=${KIVO_TEST_JOBS:-$(nproc)}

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
  : >"build/$arch/test.log"
  run_suite "$arch" "$@" &
  pids+=($!)
  # the suite's lines as they come; ends with the suite
  tail --pid=$! -n +1 -F "build/$arch/test.log" 2>/dev/null | sed -u "s/^/[$arch] /" &
  tails+=($!)
done
status=()
for p in "${pids[@]}"; do
  rc=0
  wait "$p" || rc=$?
  status+=("$rc")
done
wait "${tails[@]}" 2>/dev/null || true

failed=0
for i in "${!archs[@]}"; do
  arch=${archs[$i]}
  echo
  echo "===== the ${arch} suite ====="
  # ctest's summary: from its "tests passed" line to the end
  sed -n '/tests passed, /,$p' "build/$arch/test.log"
  if [ "${status[$i]}" != 0 ]; then
    failed=1
    grep -q 'tests passed, ' "build/$arch/test.log" || tail -20 "build/$arch/test.log"
  fi
done
exit $failed
