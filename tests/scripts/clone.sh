# Sourced by the tests of the scripts: lays out a folder as a clone in which one script runs, and
# the stand-ins the tests share.
# kivo_test_clone <source dir> <folder>: the scripts of the source copied into <folder>/scripts,
# with two stand-ins: setup.sh does nothing (the machine is set up) and build.sh notes its arguments
# as a line of <folder>/built (and of <folder>/built-emulated when it runs in the emulator's
# namespace, scripts/emulation.sh) and ends with the status written in <folder>/build-status (0
# without).
kivo_test_clone() {
  local src=$1 dir=$2
  mkdir -p "$dir/scripts" "$dir/build" "$dir/dist"
  cp -p "$src"/scripts/* "$dir/scripts/"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$dir/scripts/setup.sh"
  cat >"$dir/scripts/build.sh" <<'STUB'
#!/usr/bin/env bash
dir=$(cd "$(dirname "$0")/.." && pwd)
echo "$*" >>"$dir/built"
[ ! -e /proc/sys/fs/binfmt_misc/kivo-i386 ] || echo "$*" >>"$dir/built-emulated"
exit "$(cat "$dir/build-status" 2>/dev/null || echo 0)"
STUB
  chmod +x "$dir/scripts/setup.sh" "$dir/scripts/build.sh"
}

# kivo_stand_in <file> <script body>: an executable shell script standing in for a program.
kivo_stand_in() {
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}

# kivo_foreign_program <file>: what the kernel cannot execute, as an i386 program is where IA-32
# emulation is off: execve answers ENOEXEC, and bash says "cannot execute binary file: Exec format
# error".
kivo_foreign_program() {
  head -c 256 /dev/zero >"$1"
  chmod +x "$1"
}

# kivo_emulation_why <source dir>: why the 32-bit half cannot run under the emulator here
# (scripts/emulation.sh), or nothing where it can.
kivo_emulation_why() {
  (
    unset KIVO_I386_EMULATION
    . "$1/scripts/host.sh"
    . "$1/scripts/emulation.sh"
    kivo_emulation_check || echo "$KIVO_EMULATION_WHY"
  )
}
