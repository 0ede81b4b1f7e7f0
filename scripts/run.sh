#!/usr/bin/env bash
# Installs what is missing, builds, and starts KivoApp under Wine on a virtual display (or on your
# own with KIVO_USE_OWN_DISPLAY=1). KivoApp registers its filters itself when it starts.
# KIVO_RUN_ARCH=i686 starts the 32-bit KivoApp (dist/win32) instead of the 64-bit one (dist/win64).
# It builds that architecture alone (its program folder, test devices and camera viewer). Its Wine
# prefix starts none of the prefix's start-up entries (scripts/wine-env.sh): a KivoApp that was set
# to start with Windows there would take over from the one this script starts.
# On the virtual display nobody sees the window: every few seconds the script saves a screenshot
# of the screen and the frame a viewer of "Kivo Filter Source" receives, as PNG files under
# build/run/ (it prints where). On a machine that runs no i386 code (scripts/host.sh) the 32-bit
# KivoApp runs under QEMU's user-mode emulator, in a namespace of its own (scripts/emulation.sh):
# the build is made before the namespace is entered, and only the programs run in it.
# The script ends with KivoApp's exit status.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
arch=${KIVO_RUN_ARCH:-x86_64}
case $arch in
  x86_64) dist="$here/dist/win64" ;;
  i686) dist="$here/dist/win32" ;;
  *) echo "run: KIVO_RUN_ARCH is x86_64 or i686" >&2; exit 2 ;;
esac
# Inside the emulator's namespace the machine was set up and the build made before it was entered:
# apt cannot switch to its sandbox user there, so the build's fetch of sources would fail.
if [ "${KIVO_I386_EMULATED:-}" != 1 ]; then
  scripts/setup.sh
  . scripts/host.sh
  . scripts/emulation.sh
  kivo_host_i386
  emulate=0
  if [ "$arch" = i686 ] && [ "$KIVO_HOST_I386" = 0 ]; then
    if ! kivo_emulation_check; then
      echo "run: the 32-bit KivoApp cannot run: $KIVO_HOST_I386_WHY, and it cannot be emulated here: $KIVO_EMULATION_WHY" >&2
      exit 1
    fi
    emulate=1
  fi
  # the architecture the run starts: the other one is not started here (and may not run on this machine)
  scripts/build.sh "$arch"
  if [ $emulate = 1 ]; then
    # the rest of the run again, in a namespace where i386 programs run under the emulator
    echo "run: the 32-bit KivoApp runs under QEMU's user-mode emulator: $KIVO_HOST_I386_WHY"
    rc=0
    kivo_emulated "$here/scripts/run.sh" || rc=$?
    exit $rc
  fi
fi

. scripts/wine-env.sh
own_display=""
if [ -n "${KIVO_USE_OWN_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then own_display=1; fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  kivo_wine_down
}
trap cleanup EXIT
kivo_wine_up "$here/build/run-prefix"
# Test cameras and microphones to choose from (Wine has none), in KivoApp's half of the prefix.
kivo_devices_up "$here/build/$arch" || echo "run: the test devices could not all be set up: KivoApp may find no camera" >&2
if [ ! -f "$dist/KivoApp.exe" ]; then
  echo "run: KivoApp.exe is not built; what exists is in $dist"
  exit 1
fi

if [ -z "$own_display" ]; then
  out="$here/build/run"
  mkdir -p "$out"
  # of KivoApp's architecture: KivoApp registers the camera in its own half of the registry
  viewer="$here/build/$arch/tests/kivoapp/kivo_frame_client.exe"
  (
    # screenshots of the virtual display, composed from its windows (screenshot.sh says why)
    while sleep 3; do
      scripts/screenshot.sh "$DISPLAY" "$out/screen.png.part.png" 2>/dev/null &&
        mv "$out/screen.png.part.png" "$out/screen.png"
    done
  ) &
  pids+=($!)
  if [ ! -f "$viewer" ]; then
    echo "run: no viewer of the camera at $viewer: $out/frame.png will not be written" >&2
  else
    # Wine's tools through wine64: Debian's winepath starts the 32-bit loader, which may not run here
    frame=$(/usr/lib/wine/wine64 winepath -w "$out/frame.bmp" 2>/dev/null) || frame=""
    if [ -z "$frame" ]; then
      echo "run: winepath gave no Windows name for $out/frame.bmp" >&2
      exit 1
    fi
    (
      # a viewer of the virtual camera in its own process, once KivoApp has registered it: started
      # again while it finds no such camera (KivoApp takes half a minute to start under the
      # emulator), for three minutes at most
      vpid="" deadline=$((SECONDS + 180))
      trap '[ -z "$vpid" ] || kill $vpid 2>/dev/null' EXIT
      while sleep 3; do
        if [ -z "$vpid" ] || ! kill -0 $vpid 2>/dev/null; then
          if [ -n "$vpid" ]; then
            last=$(tail -n 3 "$out/viewer.log" | tr -d '\r')
            if [[ $last != *nodevice* ]] || [ $SECONDS -ge $deadline ]; then
              echo "run: the viewer of the camera ended: $last" >&2
              break
            fi
          fi
          /usr/lib/wine/wine64 "$viewer" watch "$frame" 3 >"$out/viewer.log" 2>&1 &
          vpid=$!
        fi
        [ -f "$out/frame.bmp" ] && convert "$out/frame.bmp" "$out/frame.png.part.png" 2>/dev/null &&
          mv "$out/frame.png.part.png" "$out/frame.png"
      done
    ) &
    pids+=($!)
  fi
  echo "run: KivoApp runs on the virtual display $DISPLAY"
  echo "run: screenshot of the screen, refreshed every 3 s: $out/screen.png"
  echo "run: frame a viewer of \"Kivo Filter Source\" receives, refreshed every 3 s: $out/frame.png"
  echo "run: end KivoApp through its tray menu, or press Ctrl+C"
else
  echo "run: starting KivoApp on DISPLAY=$DISPLAY"
fi
rc=0
/usr/lib/wine/wine64 "$dist/KivoApp.exe" || rc=$?
# the run's status is KivoApp's: a KivoApp that could not start or that failed fails the run
[ $rc = 0 ] || echo "run: KivoApp ended with code $rc" >&2
exit $rc
