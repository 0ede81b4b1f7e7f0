# Sourced by the scripts: whether this machine runs 32-bit x86 (i386) code.
# kivo_host_i386 sets and exports KIVO_HOST_I386 (1 or 0) and, when 0, KIVO_HOST_I386_WHY (the
# reason, one line). Some hosts switch the kernel's IA-32 emulation off: there every i386 program,
# the 32-bit Wine loader included, fails with "Exec format error", and nothing gets round it. That
# alone makes 0. Where i386 code runs, a 32-bit Wine that is missing or does not start is a fault of
# the machine's set-up (scripts/setup.sh installs it): the check then fails (status 1) and says why
# on stderr. Whether i386 code runs while the loader is missing, a tiny static i386 program tells.
# KIVO_HOST_I386=0 given beforehand skips the check, so that the path for a machine without i386
# can be tried on any machine (KIVO_HOST_I386=1 skips it the other way).
# KIVO_WINE32_LOADER (default /usr/lib/wine/wine) and KIVO_I386_PROBE (a program that runs only
# where i386 code runs; default: the tiny i386 program) stand in for the two in the scripts' test.
kivo_host_i386() {
  case "${KIVO_HOST_I386:-}" in
    0) KIVO_HOST_I386_WHY=${KIVO_HOST_I386_WHY:-KIVO_HOST_I386=0 was given} ;;
    1) KIVO_HOST_I386_WHY="" ;;
    "")
      local loader=${KIVO_WINE32_LOADER:-/usr/lib/wine/wine} out
      if [ ! -e "$loader" ]; then
        if ! out=$(kivo_i386_probe); then
          echo "host: the 32-bit Wine ($loader, package wine32:i386) is not installed, and $out" >&2
          return 1
        fi
        if [ "$out" = runs ]; then
          echo "host: the 32-bit Wine ($loader, package wine32:i386) is not installed, though this machine runs i386 code: scripts/setup.sh installs it" >&2
          return 1
        fi
        KIVO_HOST_I386=0
        KIVO_HOST_I386_WHY=$(kivo_no_i386_why "an i386 program: Exec format error")
      elif out=$("$loader" --version 2>&1); then
        KIVO_HOST_I386=1
        KIVO_HOST_I386_WHY=""
      elif [[ $out == *"Exec format error"* ]]; then
        KIVO_HOST_I386=0
        KIVO_HOST_I386_WHY=$(kivo_no_i386_why "the 32-bit Wine loader: Exec format error")
      else
        echo "host: the 32-bit Wine loader does not start ($loader --version): $(echo "$out" | head -n 1)" >&2
        echo "host: only a machine that runs no i386 code (\"Exec format error\") goes without it; scripts/setup.sh installs it" >&2
        return 1
      fi
      ;;
    *)
      echo "KIVO_HOST_I386 is 0 or 1, not \"$KIVO_HOST_I386\"" >&2
      return 2
      ;;
  esac
  export KIVO_HOST_I386 KIVO_HOST_I386_WHY
}

# kivo_no_i386_why <what failed>: the reason, one line, for a machine whose i386 programs fail with
# "Exec format error".
kivo_no_i386_why() {
  # grep reads it all: a pipeline cut short by grep -q fails under pipefail
  if dmesg 2>/dev/null | grep 'IA-32 emulation off' >/dev/null; then
    echo "this machine runs no 32-bit x86 code (IA-32 emulation is off)"
  else
    echo "this machine runs no 32-bit x86 code ($1)"
  fi
}

# Prints "runs" where i386 code runs and "none" where an i386 program fails with "Exec format
# error"; otherwise prints why it cannot tell and fails.
kivo_i386_probe() {
  local probe=${KIVO_I386_PROBE:-} dir="" out rc=0
  if [ -z "$probe" ]; then
    # exit(0) through the i386 system call gate, linked static: no i386 library needed
    dir=$(mktemp -d) && probe=$dir/probe &&
      out=$(printf '.globl _start\n_start:\n  movl $1, %%eax\n  xorl %%ebx, %%ebx\n  int $0x80\n' |
        as --32 -o "$probe.o" - 2>&1 && ld -m elf_i386 -static -o "$probe" "$probe.o" 2>&1) || {
      [ -n "$dir" ] && rm -rf "$dir"
      echo "whether this machine runs i386 code is unknown: no i386 test program could be made: $(echo "${out:-}" | head -n 1)"
      return 1
    }
  fi
  out=$("$probe" 2>&1) || rc=$?
  [ -n "$dir" ] && rm -rf "$dir"
  if [ $rc = 0 ]; then
    echo runs
  elif [[ $out == *"Exec format error"* ]]; then
    echo none
  else
    echo "whether this machine runs i386 code is unknown: an i386 test program failed (status $rc): $(echo "$out" | head -n 1)"
    return 1
  fi
}
