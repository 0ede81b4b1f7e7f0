#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine, printing their figures: those of the x86_64 build,
# and of the i686 build where the machine runs i386 code natively (scripts/host.sh). KIVO_BENCH_ARCHS chooses
# ("x86_64", "i686" or both, the default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh >/dev/null
. scripts/wine-env.sh
kivo_host_i386
read -r -a asked <<<"${KIVO_BENCH_ARCHS:-x86_64 i686}"
for arch in "${asked[@]}"; do
  case $arch in
    x86_64 | i686) ;;
    *) echo "bench: KIVO_BENCH_ARCHS holds x86_64 and i686, not $arch" >&2; exit 2 ;;
  esac
  scripts/build.sh "$arch" >/dev/null
  cmake --build "build/$arch" --target bench >/dev/null
  benches=$(find "build/$arch/tests" -name '*_bench.exe' | sort)
  if [ "$arch" = i686 ] && [ "$KIVO_HOST_I386" = 0 ]; then
    # under QEMU's user-mode emulator (scripts/emulation.sh) they would measure the emulator
    echo "bench: the i686 benchmarks are left out: $KIVO_HOST_I386_WHY (an emulator's figures say how fast it is, not the code):"
    for b in $benches; do echo "bench:   i686 $(basename "$b" .exe)"; done
    continue
  fi
  (
    trap kivo_wine_down EXIT
    kivo_wine_up "$here/build/$arch/wineprefix" "$here/build/$arch"
    for b in $benches; do
      echo "== $arch $(basename "$b" .exe)"
      (cd "$(dirname "$b")" && /usr/lib/wine/wine64 "./$(basename "$b")")
    done
  )
done
