#!/usr/bin/env bash
# scripts/run.sh builds the architecture it starts and nothing else, and keeps the KivoApp it starts
# on its display whatever its prefix's start-up entries hold: here KivoApp's own Run value, as
# "start with Windows" in its settings writes it, which the prefix's start would run first and which
# the KivoApp of run.sh would hand over to. run.sh runs from a clone of its own (tests/scripts/
# clone.sh: the build stands in) with the program folder and test programs of the x86_64 build tree.
# Usage: run-test.sh <source dir> <x86_64 build tree>
set -uo pipefail
src=$(cd "$1" && pwd)
tree=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/clone.sh"
work=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/kivo-run-test.XXXXXX")" && pwd)
runpid=""
failed=0
fail() { echo "FAIL: $*"; failed=1; }
note() { echo "$(date +%T) $*"; }

# The processes of a prefix: everything started with its WINEPREFIX (Wine passes it on to the
# programs it starts), Xvfb and the helpers of run.sh included.
prefix_pids() { grep -slzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }
# The KivoApp processes in a prefix, one "pid parent-pid" a line.
kivoapps() {
  local pids
  pids=$(prefix_pids "$1" | sed 's|.*|/proc/&/cmdline|')
  [ -n "$pids" ] || return 0
  pids=$(grep -lai 'kivoapp\.exe' $pids 2>/dev/null | cut -d/ -f3 | paste -sd,)
  [ -n "$pids" ] || return 0
  ps -o pid=,ppid= -p "$pids" | awk '{ print $1, $2 }'
}
# The processes named by their top-level windows called "YelkKivo" (KivoApp's main window) that
# are shown on a display: their _NET_WM_PID, one a line.
main_window_pids() {
  local id
  for id in $(xwininfo -display "$1" -root -children 2>/dev/null | awk '/"YelkKivo"/ { print $1 }'); do
    xwininfo -display "$1" -id "$id" 2>/dev/null | grep 'Map State: IsViewable' >/dev/null || continue
    xprop -display "$1" -id "$id" _NET_WM_PID 2>/dev/null | sed -n 's/.* = \([0-9]*\)$/\1/p'
  done
}
# Ends what a run left in one clone's prefix (each process by its pid; all of them are this test's).
end_prefix() {
  local pids
  [ -n "$runpid" ] && kill "$runpid" 2>/dev/null
  pids=$(prefix_pids "$1")
  [ -n "$pids" ] && kill $pids 2>/dev/null
  for _ in $(seq 1 50); do [ -z "$(prefix_pids "$1")" ] && return 0; sleep 0.2; done
  pids=$(prefix_pids "$1")
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  return 0
}
cleanup() {
  for c in "$work"/*/; do [ -d "$c/build/run-prefix" ] && end_prefix "${c%/}/build/run-prefix"; done
  rm -rf "$work"
}
trap cleanup EXIT

# run_clone <name> [VAR=value...]: runs that clone's run.sh with the given environment in the
# background; runpid is its pid, its output goes to <clone>/run.log.
run_clone() {
  local clone=$work/$1
  shift
  # none of the caller's settings (the suite's own among them): only the given ones
  (cd "$clone" && for v in "${!KIVO_@}"; do unset "$v"; done && exec env -u WINEPREFIX \
    "$@" "$clone/scripts/run.sh" >"$clone/run.log" 2>&1) &
  runpid=$!
}
log_of() { tail -n 15 "$work/$1/run.log" | sed 's/^/    | /'; }
# end_app <name> <KivoApp's pid>: ends run.sh's KivoApp as a user does; run.sh must end within 120 s
end_app() {
  local deadline=$((SECONDS + 120))
  kill "$2" 2>/dev/null
  while [ $SECONDS -lt $deadline ] && kill -0 "$runpid" 2>/dev/null; do sleep 1; done
  if kill -0 "$runpid" 2>/dev/null; then
    fail "$1: run.sh did not end within 120 s after its KivoApp ended"
    return 1
  fi
  runpid=""
}

# 1. What run.sh builds: only the architecture it starts (a build that fails ends the run there).
for c in "x86_64|" "i686|KIVO_RUN_ARCH=i686 KIVO_HOST_I386=1"; do
  IFS='|' read -r want vars <<<"$c"
  kivo_test_clone "$src" "$work/build-$want"
  echo 3 >"$work/build-$want/build-status"
  # shellcheck disable=SC2086
  run_clone "build-$want" $vars
  wait "$runpid"
  rc=$?
  runpid=""
  built=$(cat "$work/build-$want/built" 2>/dev/null)
  if [ "$built" != "$want" ]; then
    fail "run.sh${vars:+ with $vars} built \"$built\", not \"$want\" (status $rc):"
    log_of "build-$want"
  else
    echo "ok: run.sh${vars:+ with $vars} builds $want alone"
  fi
done
kivo_test_clone "$src" "$work/no-i386"
run_clone no-i386 KIVO_RUN_ARCH=i686 KIVO_HOST_I386=0 KIVO_I386_EMULATION=0
wait "$runpid"
rc=$?
runpid=""
if [ $rc != 1 ] || [ -f "$work/no-i386/built" ] ||
  ! grep -q 'the 32-bit KivoApp cannot run: KIVO_HOST_I386=0 was given, and it cannot be emulated here: KIVO_I386_EMULATION=0 was given' "$work/no-i386/run.log"; then
  fail "the 32-bit run on a machine without i386 code or its emulator: status $rc, built \"$(cat "$work/no-i386/built" 2>/dev/null)\":"
  log_of no-i386
else
  echo "ok: the 32-bit run on a machine without i386 code or its emulator stops at once with the reason and builds nothing"
fi

# On a machine that runs no i386 code run.sh builds before it enters the emulator's namespace, where
# apt cannot fetch sources (a stand-in emulator; a build that fails ends the run there).
if unshare --user --map-root-user --mount true 2>/dev/null; then
  kivo_stand_in "$work/qemu" 'if [ "$1" = --version ]; then echo "qemu-i386 version 10.0.2"; else echo "emulated: $*"; fi'
  kivo_stand_in "$work/runs" 'exit 0'
  touch "$work/preloader"
  kivo_test_clone "$src" "$work/build-first"
  echo 3 >"$work/build-first/build-status"
  run_clone build-first KIVO_RUN_ARCH=i686 KIVO_HOST_I386=0 KIVO_QEMU_I386="$work/qemu" \
    KIVO_WINE32_PRELOADER="$work/preloader" KIVO_I386_PROBE="$work/runs"
  wait "$runpid"
  rc=$?
  runpid=""
  built=$(cat "$work/build-first/built" 2>/dev/null)
  if [ $rc != 3 ] || [ "$built" != i686 ] || [ -f "$work/build-first/built-emulated" ] ||
    grep -q "runs under QEMU's user-mode emulator" "$work/build-first/run.log"; then
    fail "the 32-bit run under a stand-in emulator: status $rc, built \"$built\", in the emulator's namespace \"$(cat "$work/build-first/built-emulated" 2>/dev/null)\"; wanted the build's status 3 from one build of i686 outside the namespace, which is not entered:"
    log_of build-first
  else
    echo "ok: the 32-bit run under a stand-in emulator builds i686 before it enters the emulator's namespace, and a failed build ends it there"
  fi
fi

# A KivoApp that cannot start (its program file damaged) fails the run with its status and says so.
kivo_test_clone "$src" "$work/broken"
mkdir -p "$work/broken/dist/win64"
cp -r "$tree/tests/kivoapp/program/." "$work/broken/dist/win64/"
head -c 4096 /dev/zero >"$work/broken/dist/win64/KivoApp.exe"
ln -s "$tree" "$work/broken/build/x86_64"
run_clone broken
deadline=$((SECONDS + 300))
while [ $SECONDS -lt $deadline ] && kill -0 "$runpid" 2>/dev/null; do sleep 1; done
if kill -0 "$runpid" 2>/dev/null; then
  fail "run.sh with a damaged KivoApp.exe did not end within 300 s:"
  log_of broken
  end_prefix "$work/broken/build/run-prefix"
  runpid=""
else
  wait "$runpid"
  rc=$?
  runpid=""
  said=$(sed -n 's/^run: KivoApp ended with code \([0-9]*\)$/\1/p' "$work/broken/run.log")
  if [ $rc = 0 ] || [ "$said" != "$rc" ]; then
    fail "run.sh with a damaged KivoApp.exe: status $rc, KivoApp's code as run.sh printed it \"$said\"; wanted the same failing status for both:"
    log_of broken
  else
    echo "ok: run.sh with a damaged KivoApp.exe ends with KivoApp's status $rc and says so"
  fi
fi

# 2. The run with KivoApp set to start with Windows in its prefix: its own Run value, as "start with
# Windows" in its settings writes it, in a prefix made beforehand outside the emulator's namespace.
# The prefix's start would run that value first, and the KivoApp of run.sh would hand over to it.
# - x86_64: the 64-bit KivoApp, run.sh's child.
# - i686: the 32-bit KivoApp of a machine that runs no i386 code (KIVO_HOST_I386=0), in a clone
#   with no i686 build, its prefix made by an earlier run of the 64-bit KivoApp: with the 64-bit
#   half only (where the machine runs i386 code the test empties its syswow64, as a prefix made
#   before the 32-bit Wine was installed has it). run.sh builds outside the emulator's namespace
#   and runs again inside it, where it adds the prefix's 32-bit half (wine-env.sh: wineboot -u, then
#   it waits for every program of the prefix to end), and its 32-bit programs run there: its test
#   devices, its KivoApp, under the emulator (on a machine that runs i386 code the namespace's
#   interpreter runs them all the same). The build does what a build in a fresh clone does first
#   (scripts/deps.sh): it fetches a source package of the picture libraries with apt, here the
#   smallest, giflib, which fails inside the namespace; the rest comes from the i686 tree.
# wow_state <syswow64 folder>: what a prefix's 32-bit system folder holds, for the messages
wow_state() {
  echo "the prefix's syswow64 holds $(find "$1" -type f 2>/dev/null | wc -l) files, $([ -f "$1/kernel32.dll" ] || echo "no ")kernel32.dll"
}
# autostart_run <name> <arch> [VAR=value...]
autostart_run() {
  local name=$1 arch=$2 clone=$work/$1 prefix=$work/$1/build/run-prefix exe display="" mine="" seen="" apps others left pid
  local wow dist app_exe before=""
  shift 2
  local how="run.sh${*:+ with $*}"
  wow=$prefix/drive_c/windows/syswow64
  kivo_test_clone "$src" "$clone"
  if [ "$arch" = x86_64 ]; then
    dist=$clone/dist/win64
    cp -r "$tree/tests/kivoapp/program" "$dist"
    ln -s "$tree" "$clone/build/x86_64"
  else
    dist=$clone/dist/win32
    cat >"$clone/scripts/build.sh" <<STUB
#!/usr/bin/env bash
set -e
echo "\$*" >>"$clone/built"
[ ! -e /proc/sys/fs/binfmt_misc/kivo-i386 ] || echo "\$*" >>"$clone/built-emulated"
mkdir -p "$clone/build/deps/src"
cd "$clone/build/deps/src"
# (the release's sources where the security archive lacks those of its newest build, as deps.sh)
if ! out=\$(apt-get source -qq giflib 2>&1) && ! out=\$(apt-get source -qq "giflib/\$(. /etc/os-release && echo "\$VERSION_CODENAME")" 2>&1); then
  echo "build: apt-get source giflib failed: \$out" >&2
  exit 1
fi
ln -sfn "$src/build/i686" "$clone/build/i686"
rm -rf "$dist"
cp -r "$src/build/i686/tests/kivoapp/program" "$dist"
STUB
    # the program folder the Run value names, there before the build makes it anew
    cp -r "$src/build/i686/tests/kivoapp/program" "$dist"
  fi
  exe=$dist/KivoApp.exe
  note "$name: making the prefix $prefix with KivoApp's Run value"
  if ! (
    . "$clone/scripts/wine-env.sh"
    [ "$arch" = x86_64 ] || export KIVO_HOST_I386=0
    trap kivo_wine_down EXIT
    kivo_wine_up "$prefix" >"$clone/prefix.log" 2>&1 || { cat "$clone/prefix.log"; exit 1; }
    win=$(/usr/lib/wine/wine64 winepath -w "$exe" 2>/dev/null)
    # KivoApp's value: its name, in the 64-bit view of HKEY_LOCAL_MACHINE's Run key (the KivoApp of
    # either architecture writes it there)
    /usr/lib/wine/wine64 reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\run' /v KivoApp /d "\"$win\" " /f >/dev/null 2>&1
    /usr/lib/wine/wine64 reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\run' /v KivoApp 2>/dev/null |
      tr -d '\r' | grep -F "\"$win\" " >/dev/null
  ); then
    fail "$name: no Run value for KivoApp could be set in $prefix"
    return
  fi
  if [ "$arch" = i686 ]; then
    rm -rf "${wow:?}"/*
    before="the prefix made outside the namespace, its syswow64 empty"
  fi

  note "$name: starting $how${before:+ ($before)}"
  run_clone "$name" "$@"
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    sleep 1
    [ -n "$display" ] || display=$(sed -n 's/^wine-env: virtual display \(:[0-9]*\)$/\1/p' "$clone/run.log" | head -n 1)
    apps=$(kivoapps "$prefix")
    [ -n "$apps" ] && seen=$(printf '%s\n%s\n' "$seen" "$apps" | sort -u | sed '/^$/d')
    kill -0 "$runpid" 2>/dev/null || break
    # run.sh's KivoApp shows its main window: its child where it is 64-bit; a 32-bit program is a
    # process of its own
    if [ "$arch" = x86_64 ]; then apps=$(awk -v p="$runpid" '$2 == p' <<<"$apps"); fi
    mine=""
    if [ -n "$display" ]; then
      for pid in $(awk '{ print $1 }' <<<"$apps"); do
        main_window_pids "$display" | grep -x "$pid" >/dev/null && mine=$pid
      done
    fi
    [ -z "$mine" ] || break
  done
  local seen_line="KivoApp processes seen in its prefix (pid, parent): $(echo $seen); run.sh: $runpid"
  if [ -z "$mine" ]; then
    if kill -0 "$runpid" 2>/dev/null; then
      fail "$name: $how: its KivoApp showed no main window within 300 s; $seen_line; $(wow_state "$wow")"
    else
      wait "$runpid"
      fail "$name: $how ended (status $?) before a KivoApp of its own showed its main window; $seen_line; $(wow_state "$wow")"
      runpid=""
    fi
    log_of "$name"
    return
  fi
  echo "ok: $name: $how: its KivoApp (pid $mine) shows its main window on $display$(
    grep '^wine-env: adding the 32-bit half' "$clone/run.log" >/dev/null && echo " (after adding the prefix's 32-bit half)")"
  if [ "$arch" = i686 ]; then
    app_exe=$(readlink "/proc/$mine/exe" 2>/dev/null)
    if [ "$(cat "$clone/built" 2>/dev/null)" != i686 ] || [ -f "$clone/built-emulated" ]; then
      fail "$name: run.sh built \"$(cat "$clone/built" 2>/dev/null)\", in the emulator's namespace \"$(cat "$clone/built-emulated" 2>/dev/null)\"; wanted one build of i686, outside the namespace"
    elif [[ $app_exe != *qemu-i386* ]]; then
      fail "$name: its KivoApp (pid $mine) runs as \"$app_exe\", not under the emulator"
    elif ! grep -q "^run: the 32-bit KivoApp runs under QEMU's user-mode emulator" "$clone/run.log" ||
      ! grep -q '^wine-env: adding the 32-bit half' "$clone/run.log" || [ ! -f "$wow/kernel32.dll" ]; then
      fail "$name: run.sh did not say it runs the 32-bit KivoApp under the emulator, or added no 32-bit half to its prefix ($(wow_state "$wow")):"
      log_of "$name"
    else
      echo "ok: $name: it runs under $app_exe, in the 32-bit half it added to the prefix ($(wow_state "$wow"))"
    fi
  fi
  # it stays: the other one, started by the prefix's start-up, would take over within a second
  sleep 15
  others=$(kivoapps "$prefix" | awk -v m="$mine" '$1 != m')
  if ! kill -0 "$runpid" 2>/dev/null; then
    fail "$name: $how ended 15 s after its KivoApp showed; $seen_line"
    log_of "$name"
  elif ! kill -0 "$mine" 2>/dev/null || ! main_window_pids "$display" | grep -x "$mine" >/dev/null; then
    fail "$name: run.sh's KivoApp (pid $mine) is gone from $display 15 s after it showed; main windows there of: $(main_window_pids "$display" | tr '\n' ' ')"
  elif [ -n "$others" ]; then
    fail "$name: another KivoApp runs in the prefix beside run.sh's (pid $mine): $others"
  else
    echo "ok: $name: 15 s later run.sh's KivoApp is still there, and the only one in its prefix"
  fi
  if ! grep "^wine-env: test devices of $arch set up" "$clone/run.log" >/dev/null ||
    grep 'could not all be set up' "$clone/run.log" >/dev/null; then
    fail "$name: run.sh did not set up the test devices of its build tree:"
    log_of "$name"
  fi
  # its viewer of the camera, started before KivoApp has registered it, gets a picture
  deadline=$((SECONDS + 240))
  while [ ! -s "$clone/build/run/frame.png" ] && [ $SECONDS -lt $deadline ] &&
    ! grep -q '^run: the viewer of the camera ended' "$clone/run.log"; do
    sleep 2
  done
  if [ -s "$clone/build/run/frame.png" ]; then
    echo "ok: $name: run.sh's viewer of the camera wrote $(identify -format '%wx%h' "$clone/build/run/frame.png" 2>/dev/null) frame.png"
  else
    fail "$name: run.sh's viewer of the camera wrote no frame.png: $(grep '^run: the viewer' "$clone/run.log" || echo "nothing within 240 s")"
  fi
  # ended as a user ends it: run.sh then takes its display and prefix down
  end_app "$name" "$mine" || return
  # a sleep or screenshot of its loops may still be finishing
  deadline=$((SECONDS + 30))
  while left=$(prefix_pids "$prefix"); [ -n "$left" ] && [ $SECONDS -lt $deadline ]; do sleep 1; done
  if [ -n "$left" ]; then
    fail "$name: 30 s after run.sh ended, processes of its prefix are left:"
    for pid in $left; do echo "    | $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"; done
  fi
  # the start-up choice stays as it was set
  grep -i '^"KivoApp"="' "$prefix/system.reg" >/dev/null || fail "$name: KivoApp's Run value is gone from the prefix"
}
autostart_run autostart x86_64
why=$(kivo_emulation_why "$src" 2>&1)
if [ -n "$why" ]; then
  echo "the 32-bit run under the emulator is not tried: $why"
elif [ ! -f "$src/build/i686/tests/kivoapp/program/KivoApp.exe" ]; then
  fail "the 32-bit run under the emulator: the i686 build tree $src/build/i686 is not built (scripts/build.sh builds both)"
else
  autostart_run emulated i686 KIVO_RUN_ARCH=i686 KIVO_HOST_I386=0
fi
exit $failed
