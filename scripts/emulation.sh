# Sourced by the scripts: the 32-bit half on a machine that runs no i386 code, under QEMU's
# user-mode emulator.
# Linux 6.7 and later keep a binfmt_misc table per user namespace. kivo_emulated runs a command in a
# user and mount namespace of its own in which qemu-i386 is registered for i386 programs: every i386
# program started there (the 32-bit Wine and what it starts) runs under the emulator. Outside the
# namespace nothing changes; the machine-wide table is never touched. Debian 12's QEMU 7.2 breaks a
# 32-bit Wine process once it has a second thread: QEMU 10 (bookworm-backports) is needed, and the
# 32-bit Wine needs its preloader under the emulator (scripts/setup.sh installs both on such a host).
#
# kivo_emulation_check: fails, with the reason in KIVO_EMULATION_WHY, where it cannot be had.
# kivo_emulated <command...>: runs the command in such a namespace, with KIVO_I386_EMULATED=1.
# KIVO_I386_EMULATION=0 turns the emulator down (the 32-bit half is then not run at all).
# KIVO_QEMU_I386, KIVO_WINE32_PRELOADER and KIVO_KERNEL_RELEASE stand in for the emulator, the
# preloader and the kernel's release in the scripts' test.

KIVO_QEMU_MIN=10
# QEMU's own magic and mask for i386 ELF programs; F: the emulator is opened at registration, so it
# is found from any mount namespace.
kivo_binfmt_i386() {
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":kivo-i386:M::$magic:$mask:${KIVO_QEMU_I386:-/usr/bin/qemu-i386}:F"
}

# kivo_qemu_major <qemu-i386>: the emulator's major version, or nothing (also where it is missing:
# callers run under set -e and pipefail).
kivo_qemu_major() {
  local out
  out=$("$1" --version 2>/dev/null) || return 0
  printf '%s\n' "$out" | sed -n '1s/.*version \([0-9][0-9]*\)\..*/\1/p'
}

kivo_emulation_check() {
  KIVO_EMULATION_WHY=""
  local qemu=${KIVO_QEMU_I386:-/usr/bin/qemu-i386} preloader=${KIVO_WINE32_PRELOADER:-/usr/lib/wine/wine-preloader}
  local release=${KIVO_KERNEL_RELEASE:-$(uname -r)} major minor out
  if [ "${KIVO_I386_EMULATION:-}" = 0 ]; then
    KIVO_EMULATION_WHY="KIVO_I386_EMULATION=0 was given"
    return 1
  fi
  IFS=. read -r major minor _ <<<"$release"
  minor=${minor%%[!0-9]*}
  if ! [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || [ "$major" -lt 6 ] || { [ "$major" = 6 ] && [ "$minor" -lt 7 ]; }; then
    KIVO_EMULATION_WHY="the kernel is $release: a run's own table of program interpreters needs Linux 6.7 or later"
    return 1
  fi
  if [ ! -x "$qemu" ]; then
    KIVO_EMULATION_WHY="QEMU's user-mode emulator ($qemu) is not installed: scripts/setup.sh installs it"
    return 1
  fi
  major=$(kivo_qemu_major "$qemu")
  if [ -z "$major" ] || [ "$major" -lt $KIVO_QEMU_MIN ]; then
    KIVO_EMULATION_WHY="$qemu is QEMU ${major:-of an unknown version}, which breaks the 32-bit Wine: QEMU $KIVO_QEMU_MIN or later is needed (scripts/setup.sh installs it)"
    return 1
  fi
  if [ ! -e "$preloader" ]; then
    KIVO_EMULATION_WHY="the 32-bit Wine's preloader ($preloader, package wine32-preloader:i386) is not installed: scripts/setup.sh installs it"
    return 1
  fi
  # the whole way once: a namespace, its table, and an i386 program run in it
  if ! out=$(kivo_emulated bash -c '. "$1"; kivo_i386_probe' probe "$(dirname "${BASH_SOURCE[0]}")/host.sh" 2>&1) || [ "$out" != runs ]; then
    KIVO_EMULATION_WHY="an i386 program does not run under the emulator in a namespace of the run's own: $(echo "$out" | tail -n 1)"
    return 1
  fi
  return 0
}

kivo_emulated() {
  unshare --user --map-root-user --mount -- bash -c '
    if ! out=$(mount -t binfmt_misc kivo-binfmt /proc/sys/fs/binfmt_misc 2>&1); then
      echo "emulation: no binfmt_misc table of its own in a user namespace: $out" >&2
      exit 125
    fi
    if ! out=$( (echo "$1" >/proc/sys/fs/binfmt_misc/register) 2>&1); then
      echo "emulation: qemu-i386 could not be registered for i386 programs: $out" >&2
      exit 125
    fi
    shift
    export KIVO_I386_EMULATED=1
    unset KIVO_HOST_I386 KIVO_HOST_I386_WHY
    exec "$@"' kivo-emulated "$(kivo_binfmt_i386)" "$@"
}
