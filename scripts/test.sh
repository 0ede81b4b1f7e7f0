#!/usr/bin/env bash
# Installs what is missing, builds x86_64 and i686 and runs every test of both under Wine.
# Each architecture's suite is split into shards (KIVO_TEST_SHARDS, default 2: every second test),
# and every shard runs in a Wine prefix of its own on a virtual display of its own, all side by
# side: a prefix is a machine of its own (its own frame section, registry and devices), so the
# tests that must not share these with another test only wait for the tests of their own shard.
# Each prefix holds both halves of the system; the cross-architecture tests use the other build's
# programs. Lines are marked [x86_64/1], [i686/2], ...; each suite's summary follows at the end.
# Extra arguments go to every ctest run (for example -R FrameSection); KIVO_TEST_ARCHS chooses the
# suites ("x86_64", "i686" or both, the default), KIVO_TEST_JOBS the jobs of each shard.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh
scripts/build.sh x86_64 i686

read -r -a archs <<<"${KIVO_TEST_ARCHS:-x86_64 i686}"
shards=${KIVO_TEST_SHARDS:-2}
jobs=${KIVO_TEST_JOBS:-$(( ($(nproc) * 2 + ${#archs[@]} * shards - 1) / (${#archs[@]} * shards) ))}

# run_shard <arch> <shard> <ctest args...>: one shard, its output into build/<arch>/test-<shard>.log.
run_shard() {
  local arch=$1 shard=$2 other=x86_64 prefix
  shift 2
  [ "$arch" = x86_64 ] && other=i686
  prefix=$here/build/$arch/wineprefix
  [ "$shard" = 1 ] || prefix=$prefix-$shard
  (
    . scripts/wine-env.sh
    trap kivo_wine_down EXIT
    kivo_wine_up "$prefix" "$here/build/$arch" "$here/build/$other"
    start=$(date +%s)
    rc=0
    ctest --test-dir "build/$arch" --output-on-failure --no-tests=error -j "$jobs" -I "$shard,,$shards" "$@" || rc=$?
    echo "test: shard $shard of the $arch suite took $(($(date +%s) - start)) s"
    exit $rc
  ) >"build/$arch/test-$shard.log" 2>&1
}

pids=()
tails=()
for arch in "${archs[@]}"; do
  rm -f build/"$arch"/test-*.log
  for shard in $(seq 1 "$shards"); do
    : >"build/$arch/test-$shard.log"
    run_shard "$arch" "$shard" "$@" &
    pids+=($!)
    # the shard's lines as they come; ends with the shard
    tail --pid=$! -n +1 -F "build/$arch/test-$shard.log" 2>/dev/null | sed -u "s|^|[$arch/$shard] |" &
    tails+=($!)
  done
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
wait "${tails[@]}" 2>/dev/null || true

# One summary a suite, from its shards' ctest summaries.
for arch in "${archs[@]}"; do
  echo
  echo "===== the $arch suite ====="
  awk '
    /tests passed, [0-9]+ tests failed out of/ { for (i = 1; i <= NF; i++) if ($i == "failed") f += $(i - 1); t += $NF; seen++ }
    /The following tests FAILED:/ { listing = 1; next }
    listing && /^\t/ { failures = failures $0 "\n"; next }
    { listing = 0 }
    /^test: shard/ { times = times $0 "\n" }
    END {
      if (seen == 0) { print "no ctest summary: see the shard logs"; exit }
      printf "%d tests, %d passed, %d failed\n%s", t, t - f, f, times
      if (f) printf "The following tests FAILED:\n%s", failures
    }' build/"$arch"/test-*.log
  for log in build/"$arch"/test-*.log; do
    grep -q 'tests passed, ' "$log" || { echo "$log ended without a ctest summary:"; tail -20 "$log"; failed=1; }
  done
done
exit $failed
