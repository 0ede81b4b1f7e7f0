#!/usr/bin/env bash
# The 32-bit half under QEMU's user-mode emulator (scripts/emulation.sh) and the test command's
# choice of the way its i686 suite runs:
# - the check says why the emulator cannot be had (turned down, an old kernel, no emulator, an old
#   one, no preloader) and passes where it can;
# - a namespace of the run's own holds its own table of program interpreters: an i386 program run
#   there goes to the interpreter registered there, with KIVO_I386_EMULATED=1, while the machine's
#   own table is left as it was and the same program outside never reaches that interpreter;
# - the test command runs the i686 suite natively where i386 code runs, in the emulator's namespace
#   where it does not (the x86_64 suite then leaves the cross-architecture tests to it), and reports
#   it not run, with the reason, where neither can be had; an emulated suite that fails fails it.
# Stand-ins take the places of the emulator, the preloader, the kernel's release and the suites, so
# every case runs on any host that has user namespaces.
# Usage: emulation-test.sh <source dir>
set -uo pipefail
src=$(cd "$1" && pwd)
. "$(dirname "$0")/clone.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

stand_in() { kivo_stand_in "$work/$1" "$2"; }
# an interpreter that says what it was given to run, and runs nothing
stand_in qemu10 'if [ "$1" = --version ]; then echo "qemu-i386 version 10.0.2 (Debian 1:10.0.2+ds-2)"; else echo "emulated: $*"; fi'
stand_in qemu7 'echo "qemu-i386 version 7.2.19 (Debian 1:7.2+dfsg-7+deb12u18)"'
stand_in qemu-silent 'exit 1'
stand_in qemu-breaks 'if [ "$1" = --version ]; then echo "qemu-i386 version 10.0.2"; else echo "qemu: uncaught target signal 11 (Segmentation fault) - core dumped" >&2; exit 139; fi'
touch "$work/preloader"
missing=$work/missing
# an i386 program (the host's own kind does not matter: the namespace's interpreter takes it)
probe=$work/probe
printf '.globl _start\n_start:\n  movl $1, %%eax\n  xorl %%ebx, %%ebx\n  int $0x80\n' >"$work/probe.s"
if ! { as --32 -o "$work/probe.o" "$work/probe.s" && ld -m elf_i386 -static -o "$probe" "$work/probe.o"; }; then
  echo "FAIL: no i386 test program could be made"
  exit 1
fi

if ! unshare --user --map-root-user --mount true 2>"$work/err"; then
  echo "user namespaces are refused here ($(head -n 1 "$work/err")): the emulator cannot be had, and only the check's refusals are tried"
  userns=0
else
  userns=1
fi

# check <kernel release> <qemu> <preloader> [KIVO_I386_EMULATION]: "<status>|<reason>"
check() {
  (
    export KIVO_KERNEL_RELEASE=$1 KIVO_QEMU_I386=$2 KIVO_WINE32_PRELOADER=$3
    if [ -n "${4:-}" ]; then export KIVO_I386_EMULATION=$4; else unset KIVO_I386_EMULATION; fi
    . "$src/scripts/host.sh"
    . "$src/scripts/emulation.sh"
    rc=0
    kivo_emulation_check || rc=$?
    echo "$rc|${KIVO_EMULATION_WHY:-}"
  )
}
# kernel, emulator, preloader, KIVO_I386_EMULATION, status, words of the reason
cases=(
  "turned down|6.18.4|$work/qemu10|$work/preloader|0|1|KIVO_I386_EMULATION=0 was given"
  "a kernel before 6.7|6.1.0-26-amd64|$work/qemu10|$work/preloader||1|the kernel is 6.1.0-26-amd64: a run's own table of program interpreters needs Linux 6.7"
  "kernel 5.19|5.19.0|$work/qemu10|$work/preloader||1|needs Linux 6.7"
  "no emulator|6.12.9|$missing|$work/preloader||1|is not installed: scripts/setup.sh installs it"
  "QEMU 7.2|6.12.9|$work/qemu7|$work/preloader||1|is QEMU 7, which breaks the 32-bit Wine: QEMU 10 or later"
  "an emulator that gives no version|6.12.9|$work/qemu-silent|$work/preloader||1|QEMU of an unknown version"
  "no preloader|6.7.0|$work/qemu10|$missing||1|package wine32-preloader:i386"
)
# the trial runs the i386 program in a namespace: through the stand-in, which runs it by saying so,
# or which breaks
[ $userns = 1 ] && cases+=(
  "all there|6.7.0|$work/qemu10|$work/preloader||0|"
  "an emulator that breaks|6.12.9|$work/qemu-breaks|$work/preloader||1|does not run under the emulator in a namespace of the run's own: whether this machine runs i386 code is unknown: an i386 test program failed (status 139): qemu: uncaught target signal 11"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what kernel qemu preloader given want_rc want_words <<<"$c"
  IFS='|' read -r rc why <<<"$(KIVO_I386_PROBE=$probe check "$kernel" "$qemu" "$preloader" "$given")"
  if [ "$rc" != "$want_rc" ] || [[ $why != *"$want_words"* ]]; then
    fail "$what: status $rc, reason \"$why\"; wanted status $want_rc and \"$want_words\""
  else
    echo "ok: $what: status $rc: $why"
  fi
done

# setup.sh reads the emulator's version under set -e and pipefail, on a machine that has none yet
# (a script of its own: set -e has no force in a command that a test of its status runs)
printf '%s\n' 'set -euo pipefail' ". \"$src/scripts/host.sh\"" ". \"$src/scripts/emulation.sh\"" \
  'major=$(kivo_qemu_major "$1")' 'echo "major=[$major]"' >"$work/version.sh"
for q in "$missing" "$work/qemu10"; do
  rc=0
  out=$(bash "$work/version.sh" "$q") || rc=$?
  want="major=[]"
  [ "$q" = "$missing" ] || want="major=[10]"
  if [ $rc != 0 ] || [ "$out" != "$want" ]; then
    fail "the version of $q under set -e: status $rc, \"$out\"; wanted \"$want\""
  else
    echo "ok: the version of $q under set -e: $out"
  fi
done

if [ $userns = 1 ]; then
  # the namespace's own table
  before=$(ls /proc/sys/fs/binfmt_misc 2>/dev/null | sort | paste -sd' ')
  out=$(
    export KIVO_QEMU_I386=$work/qemu10 KIVO_HOST_I386=0 KIVO_HOST_I386_WHY=given
    . "$src/scripts/host.sh"
    . "$src/scripts/emulation.sh"
    kivo_emulated bash -c 'echo "flag=${KIVO_I386_EMULATED:-} host=${KIVO_HOST_I386:-unset}"
      sed -n "s/^interpreter //p" /proc/sys/fs/binfmt_misc/kivo-i386
      "$1"' inside "$probe" 2>&1
  )
  after=$(ls /proc/sys/fs/binfmt_misc 2>/dev/null | sort | paste -sd' ')
  want=$(printf 'flag=1 host=unset\n%s\nemulated: %s' "$work/qemu10" "$probe")
  if [ "$out" != "$want" ]; then
    fail "in the namespace: \"$out\"; wanted \"$want\""
  else
    echo "ok: in the namespace an i386 program goes to the interpreter registered there: $(echo "$out" | paste -sd' ')"
  fi
  if [ "$before" != "$after" ] || [ -e /proc/sys/fs/binfmt_misc/kivo-i386 ]; then
    fail "the machine's own table changed: \"$before\" before, \"$after\" after"
  else
    echo "ok: the machine's own table is as it was: \"$after\""
  fi
  outside=$("$probe" 2>&1)
  if [[ $outside == *emulated* ]]; then
    fail "outside the namespace the i386 program went to the namespace's interpreter: $outside"
  else
    echo "ok: outside the namespace the i386 program does not reach it: \"$outside\""
  fi

  # the real emulator, where it is installed: a 32-bit Wine starts under it
  real=""
  why=$(kivo_emulation_why "$src" 2>&1)
  if [ -z "$why" ]; then
    real=$(. "$src/scripts/host.sh"; . "$src/scripts/emulation.sh"
      kivo_emulated bash -c '"$1" --version; readlink /proc/self/exe' inside /usr/lib/wine/wine 2>&1)
    if [[ $real != wine-* ]]; then
      fail "the 32-bit Wine under the real emulator: $real"
    else
      echo "ok: the 32-bit Wine starts under the real emulator: $(echo "$real" | head -n 1)"
    fi
  else
    echo "the real emulator is not tried: $why"
  fi
fi

# The test command's choice, with the suites standing in: each writes how it was run and what
# its summary says.
suite_stub() {
  cat >"$1/scripts/suite.sh" <<'STUB'
#!/usr/bin/env bash
dir=$(cd "$(dirname "$0")/.." && pwd)
arch=$1
echo "$arch emulated=${KIVO_I386_EMULATED:-0} crossarch-elsewhere=${KIVO_CROSSARCH_ELSEWHERE:-0} binfmt=$([ -e /proc/sys/fs/binfmt_misc/kivo-i386 ] && echo own || echo none)" >>"$dir/suites"
status=$(cat "$dir/status-$arch" 2>/dev/null || echo 0)
if [ "${KIVO_I386_EMULATED:-}" = 1 ]; then
  echo "100% tests passed, 0 tests failed out of 3"
  echo "100% tests passed, 0 tests failed out of 1"
else
  echo "100% tests passed, 0 tests failed out of 5"
fi
exit "$status"
STUB
  chmod +x "$1/scripts/suite.sh"
  mkdir -p "$1/build/x86_64" "$1/build/i686"
}
# run_command <name> <i686 suite's status> <VAR=value...>: the test command in a clone of its own;
# prints "<status>|<suites run, ';' between>|<its output on one line>"
run_command() {
  local name=$1 status=$2 clone=$work/clone-$1 rc=0
  shift 2
  kivo_test_clone "$src" "$clone"
  suite_stub "$clone"
  echo "$status" >"$clone/status-i686"
  # none of the caller's settings (the suite's own among them): only the given ones
  (for v in "${!KIVO_@}"; do unset "$v"; done
    export "$@"
    "$clone/scripts/test.sh" >"$clone/out" 2>&1) || rc=$?
  echo "$rc|$(sort "$clone/suites" 2>/dev/null | paste -sd';')|$(tr '\n' ' ' <"$clone/out")"
}
foreign=$work/foreign
kivo_foreign_program "$foreign"
stand_in runs 'exit 0'
# name, the i686 suite's status, environment, status, suites run, words of the output
commands=(
  "i386 runs|0|KIVO_I386_PROBE=$work/runs KIVO_HOST_I386=1|0|i686 emulated=0 crossarch-elsewhere=0 binfmt=none;x86_64 emulated=0 crossarch-elsewhere=0 binfmt=none|===== the i686 suite: natively ====="
  "no i386, no emulator|0|KIVO_HOST_I386=0 KIVO_QEMU_I386=$missing|0|x86_64 emulated=0 crossarch-elsewhere=0 binfmt=none|===== the i686 suite: not run: KIVO_HOST_I386=0 was given, and it cannot be emulated here: QEMU's user-mode emulator ($missing) is not installed"
  "no i386, emulation turned down|0|KIVO_HOST_I386=0 KIVO_I386_EMULATION=0|0|x86_64 emulated=0 crossarch-elsewhere=0 binfmt=none|cannot be emulated here: KIVO_I386_EMULATION=0 was given"
)
if [ $userns = 1 ]; then
  # the stand-in emulator's namespace holds its own table; the probe runs natively (where it can) or not at all, so
  # the trial is stood in by the real probe where i386 runs and by a probe that says it runs elsewhere
  commands+=(
    "no i386, emulated|0|KIVO_HOST_I386=0 KIVO_QEMU_I386=$work/qemu10 KIVO_WINE32_PRELOADER=$work/preloader KIVO_I386_PROBE=$work/runs|0|i686 emulated=1 crossarch-elsewhere=0 binfmt=own;x86_64 emulated=0 crossarch-elsewhere=1 binfmt=none|===== the i686 suite: under emulation: 3 tests of the set, and 1 cross-architecture tests of the x86_64 tree ====="
    "no i386, emulated, the whole suite|0|KIVO_HOST_I386=0 KIVO_QEMU_I386=$work/qemu10 KIVO_WINE32_PRELOADER=$work/preloader KIVO_I386_PROBE=$work/runs KIVO_EMULATED_SUITE=whole|0|i686 emulated=1 crossarch-elsewhere=0 binfmt=own;x86_64 emulated=0 crossarch-elsewhere=1 binfmt=none|under emulation: 3 tests of the whole suite"
    "no i386, an emulated test fails|8|KIVO_HOST_I386=0 KIVO_QEMU_I386=$work/qemu10 KIVO_WINE32_PRELOADER=$work/preloader KIVO_I386_PROBE=$work/runs|1|i686 emulated=1 crossarch-elsewhere=0 binfmt=own;x86_64 emulated=0 crossarch-elsewhere=1 binfmt=none|under emulation"
  )
fi
for c in "${commands[@]}"; do
  IFS='|' read -r what status env want_rc want_suites want_words <<<"$c"
  read -r -a vars <<<"$env"
  IFS='|' read -r rc suites out <<<"$(run_command "${what// /-}" "$status" "${vars[@]}")"
  if [ "$rc" != "$want_rc" ] || [ "$suites" != "$want_suites" ] || [[ $out != *"$want_words"* ]]; then
    fail "the test command, $what: status $rc, suites \"$suites\", said: $out; wanted status $want_rc, suites \"$want_suites\", \"$want_words\""
  else
    echo "ok: the test command, $what: status $rc, suites \"$suites\""
  fi
done

# The real suite.sh: its status is that of all its ctest runs, not of the last one. The i686 suite
# under the emulator runs the set and then the cross-architecture tests; a failing set followed by
# a passing cross-architecture run must fail the suite and the test command. ctest stands in (it
# notes its run and ends with the status given for the tests it was asked for), and so does the
# prefix and display of wine-env.sh (none is needed by a stand-in ctest).
real_suite_clone() {
  local clone=$1
  kivo_test_clone "$src" "$clone"
  mkdir -p "$clone/bin" "$clone/build/x86_64" "$clone/build/i686"
  kivo_stand_in "$clone/scripts/wine-env.sh" 'kivo_wine_up() { :; }
kivo_wine_down() { :; }'
  # ctest's status for a run: status-<tree>-<label> (set, crossarch, all), 0 where missing
  cat >"$clone/bin/ctest" <<'STUB'
#!/usr/bin/env bash
dir=$(cd "$(dirname "$0")/.." && pwd)
tree="" labels=all
while [ $# -gt 0 ]; do
  case $1 in
    --test-dir) tree=$(basename "$2"); shift ;;
    -L) labels="only $2" ;;
    -LE) labels="without $2" ;;
  esac
  shift
done
case $labels in
  "only ^i686-set$") kind=set ;;
  "only ^crossarch$") kind=crossarch ;;
  *) kind=all ;;
esac
echo "$tree $labels" >>"$dir/ctests"
status=$(cat "$dir/status-$tree-$kind" 2>/dev/null || echo 0)
if [ "$status" = 0 ]; then
  echo "100% tests passed, 0 tests failed out of 2"
else
  echo "50% tests passed, 1 tests failed out of 2"
fi
exit "$status"
STUB
  chmod +x "$clone/bin/ctest"
}
# suite_and_command <name> <failing runs> <VAR=value...>: the real suite.sh of the i686 tree (with
# KIVO_I386_EMULATED as the environment gives it) and then the test command, each in a clone whose
# ctest fails the given runs (<tree>-<kind>, ',' between); prints
# "<suite's status>|<its ctest runs, ';' between>|<command's status>|<its ctest runs>|<its output>"
suite_and_command() {
  local name=$1 failing=$2 clone rc suite_rc=0 cmd_rc=0 runs=() f
  shift 2
  for clone in "$work/suite-$name" "$work/command-$name"; do
    real_suite_clone "$clone"
    for f in ${failing//,/ }; do echo 8 >"$clone/status-$f"; done
  done
  clone=$work/suite-$name
  (for v in "${!KIVO_@}"; do unset "$v"; done
    export "$@" PATH="$clone/bin:$PATH"
    cd "$clone" && scripts/suite.sh i686 2 >"$clone/out" 2>&1) || suite_rc=$?
  runs+=("$(paste -sd';' "$clone/ctests" 2>/dev/null)")
  clone=$work/command-$name
  (for v in "${!KIVO_@}"; do unset "$v"; done
    export "$@" PATH="$clone/bin:$PATH"
    unset KIVO_I386_EMULATED
    "$clone/scripts/test.sh" >"$clone/out" 2>&1) || cmd_rc=$?
  runs+=("$(sort "$clone/ctests" 2>/dev/null | paste -sd';')")
  echo "$suite_rc|${runs[0]}|$cmd_rc|${runs[1]}|$(tr '\n' ' ' <"$clone/out")"
}
set_runs="i686 only ^i686-set\$;x86_64 only ^crossarch\$"
emulated_runs="i686 only ^i686-set\$;x86_64 only ^crossarch\$;x86_64 without ^crossarch\$"
native_runs="i686 all;x86_64 all"
emulator="KIVO_HOST_I386=0 KIVO_QEMU_I386=$work/qemu10 KIVO_WINE32_PRELOADER=$work/preloader KIVO_I386_PROBE=$work/runs"
# what, failing ctest runs, environment, the suite's status (0 or not), its ctest runs, the
# command's status, its ctest runs (sorted)
suites=(
  "the set fails, the cross-architecture tests pass|i686-set|KIVO_I386_EMULATED=1 $emulator|fails|$set_runs|1|$emulated_runs"
  "the set passes, the cross-architecture tests fail|x86_64-crossarch|KIVO_I386_EMULATED=1 $emulator|fails|$set_runs|1|$emulated_runs"
  "all pass|-|KIVO_I386_EMULATED=1 $emulator|0|$set_runs|0|$emulated_runs"
  "the whole suite fails, the cross-architecture tests pass|i686-all|KIVO_I386_EMULATED=1 KIVO_EMULATED_SUITE=whole $emulator|fails|i686 all;x86_64 only ^crossarch\$|1|i686 all;x86_64 only ^crossarch\$;x86_64 without ^crossarch\$"
  "the x86_64 suite fails beside an emulated one|x86_64-all|KIVO_I386_EMULATED=1 $emulator|0|$set_runs|1|$emulated_runs"
  "natively, the i686 suite fails|i686-all|KIVO_HOST_I386=1 KIVO_I386_PROBE=$work/runs|fails|i686 all|1|$native_runs"
  "natively, all pass|-|KIVO_HOST_I386=1 KIVO_I386_PROBE=$work/runs|0|i686 all|0|$native_runs"
)
for c in "${suites[@]}"; do
  IFS='|' read -r what failing env want_src want_sruns want_cmd want_cruns <<<"$c"
  # the namespace of the emulator's stand-in is needed by the emulated test command
  if [ $userns = 0 ] && [[ $env == *KIVO_HOST_I386=0* ]]; then continue; fi
  read -r -a vars <<<"$env"
  IFS='|' read -r suite_rc sruns cmd_rc cruns out <<<"$(suite_and_command "$(echo "$what" | tr -c 'a-z0-9\n' -)" "$failing" "${vars[@]}")"
  src_said=$suite_rc
  [ "$want_src" = fails ] && [ "$suite_rc" != 0 ] && src_said=fails
  if [ "$src_said" != "$want_src" ] || [ "$sruns" != "$want_sruns" ] || [ "$cmd_rc" != "$want_cmd" ] ||
    [ "$cruns" != "$want_cruns" ]; then
    fail "the real suite.sh, $what: the i686 suite's status $suite_rc after the ctest runs \"$sruns\"; the test command's status $cmd_rc after \"$cruns\", which said: $out; wanted the suite's status $want_src after \"$want_sruns\", the command's $want_cmd after \"$want_cruns\""
  else
    echo "ok: the real suite.sh, $what: the suite's status $suite_rc after \"$sruns\", the command's $cmd_rc"
  fi
done
exit $failed
