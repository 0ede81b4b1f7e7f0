# Sourced by the scripts: a virtual display, the project's Wine prefix and a persistent wineserver.
# kivo_wine_up <prefix> [build tree...]  /  kivo_wine_down
# Where the machine runs i386 code (scripts/host.sh), a prefix runs both 64-bit and 32-bit programs
# (its syswow64 is filled by the 32-bit Wine that scripts/setup.sh installs); elsewhere it runs
# 64-bit programs only. With build trees, the test devices of each (tests/devices) are set up in the
# prefix: an x86_64 tree's in the 64-bit half, an i686 tree's in the 32-bit half when that half runs.
. "$(dirname "${BASH_SOURCE[0]}")/host.sh"
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=${WINEDEBUG:--all}
# No debugger on a crash: the process ends at once and the test fails instead of hanging.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
KIVO_XVFB_PID=""

kivo_start_xvfb() {
  # Xvfb takes a free display number itself and writes it down once it accepts connections: two
  # scripts that start at the same moment never share a display.
  local numfile n=""
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  KIVO_XVFB_PID=$!
  for _ in $(seq 1 100); do
    n=$(head -n 1 "$numfile")
    [ -n "$n" ] && break
    kill -0 $KIVO_XVFB_PID 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -z "$n" ]; then
    echo "wine-env: could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=:$n
  echo "wine-env: virtual display $DISPLAY"
}

kivo_wine_up() {
  export WINEPREFIX=$1
  shift
  kivo_host_i386 || return 1
  if [ "$KIVO_HOST_I386" = 0 ]; then
    echo "wine-env: the prefix runs 64-bit programs only: $KIVO_HOST_I386_WHY"
  fi
  if [ -z "${KIVO_USE_OWN_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then kivo_start_xvfb; fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-env: making the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    $WINESERVER -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-env: wineboot made no Wine prefix in $WINEPREFIX" >&2
      return 1
    fi
  fi
  if [ "$KIVO_HOST_I386" = 1 ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    # Made where no i386 code ran (before the 32-bit Wine was installed, or outside the emulator's
    # namespace): fill its 32-bit system folder. wineboot's update does nothing while the prefix's
    # .update-timestamp holds the time of Wine's wine.inf, as it has since the prefix was made.
    echo "wine-env: adding the 32-bit half to the Wine prefix $WINEPREFIX"
    rm -f "$WINEPREFIX/.update-timestamp"
    /usr/lib/wine/wine64 wineboot -i -u >/dev/null 2>&1 || true
    $WINESERVER -w
    if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
      echo "wine-env: wineboot added no 32-bit half to the Wine prefix $WINEPREFIX (its syswow64 holds no kernel32.dll): its 32-bit programs cannot run" >&2
      return 1
    fi
  fi
  $WINESERVER -p
  # Every wineboot here is one with --init: that one starts no program of the prefix's start-up
  # entries (the Run keys, the Startup folder), as a plain one or -u does. A KivoApp set there to
  # start with Windows would come first, and the one a script or test starts would hand over to it
  # and end (the wineserver -w above would also wait for it for ever).
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  # Chinese interface texts draw with the CJK font (setup.sh installs it)
  local fonts; fonts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/cjk-fonts.reg
  /usr/lib/wine/wine64 regedit /S "Z:$fonts" >/dev/null 2>&1 || echo "wine-env: could not import $fonts" >&2
  # wineboot gives the device enumerator back to Wine: the test devices come after it.
  if [ $# -gt 0 ]; then kivo_devices_up "$@"; fi
}

# Registers the test cameras, microphones and colour converter of each build tree in $WINEPREFIX
# (in the half of the tree's architecture; the list of devices is one for both) and checks that a
# DirectShow client of that half finds and binds them; fails when they do not work. An i686 tree is
# left out, with a line that says so, where the machine runs no i386 code.
kivo_devices_up() {
  local tree tool log
  kivo_host_i386 || return 1
  for tree in "$@"; do
    if [ "$(basename "$tree")" = i686 ] && [ "$KIVO_HOST_I386" = 0 ]; then
      echo "wine-env: the test devices of $(basename "$tree") are not set up: $KIVO_HOST_I386_WHY"
      continue
    fi
    tool=$tree/tests/devices/kivodevices.exe
    log=$WINEPREFIX/kivo-devices-$(basename "$tree").log
    if [ ! -f "$tool" ]; then
      echo "wine-env: no test devices in $tree (the tests are not built)" >&2
      return 1
    fi
    if ! /usr/lib/wine/wine64 "$tool" install >"$log" 2>&1; then
      cat "$log" >&2
      echo "wine-env: setting up the test devices of $tree failed" >&2
      return 1
    fi
    echo "wine-env: test devices of $(basename "$tree") set up ($(grep -c ': ok: ' "$log") checks passed)"
  done
}

kivo_wine_down() {
  [ -n "${WINEPREFIX:-}" ] && $WINESERVER -k >/dev/null 2>&1 || true
  [ -n "${WINEPREFIX:-}" ] && $WINESERVER -w >/dev/null 2>&1 || true
  if [ -n "$KIVO_XVFB_PID" ]; then kill $KIVO_XVFB_PID 2>/dev/null || true; wait $KIVO_XVFB_PID 2>/dev/null || true; fi
}
