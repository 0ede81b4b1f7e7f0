# Sourced by the scripts: whether this machine runs 32-bit x86 (i386) code.
# kivo_host_i386 sets and exports KIVO_HOST_I386 (1 or 0) and, when 0, KIVO_HOST_I386_WHY (the
# reason, one line). Some hosts switch the kernel's IA-32 emulation off: there every i386 program,
# the 32-bit Wine loader included, fails with "Exec format error", and nothing gets round it.
# KIVO_HOST_I386=0 given beforehand skips the check, so that the path for a machine without i386
# can be tried on any machine (KIVO_HOST_I386=1 skips it the other way).
kivo_host_i386() {
  case "${KIVO_HOST_I386:-}" in
    0) KIVO_HOST_I386_WHY=${KIVO_HOST_I386_WHY:-KIVO_HOST_I386=0 was given} ;;
    1) KIVO_HOST_I386_WHY="" ;;
    "")
      local out
      if [ ! -e /usr/lib/wine/wine ]; then
        KIVO_HOST_I386=0
        KIVO_HOST_I386_WHY="the 32-bit Wine (/usr/lib/wine/wine, package wine32:i386) is not installed"
      elif out=$(/usr/lib/wine/wine --version 2>&1); then
        KIVO_HOST_I386=1
        KIVO_HOST_I386_WHY=""
      elif [[ $out == *"Exec format error"* ]]; then
        KIVO_HOST_I386=0
        # grep reads it all: a pipeline cut short by grep -q fails under pipefail
        if dmesg 2>/dev/null | grep 'IA-32 emulation off' >/dev/null; then
          KIVO_HOST_I386_WHY="this machine runs no 32-bit x86 code (IA-32 emulation is off)"
        else
          KIVO_HOST_I386_WHY="this machine runs no 32-bit x86 code (the 32-bit Wine loader: Exec format error)"
        fi
      else
        KIVO_HOST_I386=0
        KIVO_HOST_I386_WHY="the 32-bit Wine loader does not start: $(echo "$out" | head -n 1)"
      fi
      ;;
    *)
      echo "KIVO_HOST_I386 is 0 or 1, not \"$KIVO_HOST_I386\"" >&2
      return 2
      ;;
  esac
  export KIVO_HOST_I386 KIVO_HOST_I386_WHY
}
