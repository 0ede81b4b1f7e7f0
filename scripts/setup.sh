#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run the system.
# Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build make nasm dpkg-dev g++
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 xvfb xauth x11-apps x11-utils xdotool imagemagick python3 fonts-wqy-microhei
  libgl1 libgl1-mesa-dri libglx-mesa0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  googletest
)
# The 32-bit half (Debian's multiarch): 32-bit Wine at the version of wine64, the GStreamer
# plug-ins through which 32-bit Wine plays movies, and the OpenGL library and drivers its video
# renderers draw through (without them the VMR fails with VFW_E_DDRAW_CAPS_NOT_SUITABLE: libgl1, the
# libGL.so.1 that Wine loads, comes with neither wine32 nor the drivers).
PACKAGES_I386=(
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386
  libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

have_deb_src() {
  grep -rqsE '^\s*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

add_deb_src() {
  # Mirror every configured binary source as a source entry.
  local out=/etc/apt/sources.list.d/kivo-deb-src.sources
  local tmp; tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    [ "$f" = "$out" ] && continue
    awk 'BEGIN{RS="";ORS="\n\n"} /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled: *no/ {sub(/Types:[^\n]*/,"Types: deb-src"); print}' "$f" >> "$tmp"
  done
  if [ -s "$tmp" ]; then $SUDO cp "$tmp" "$out"; fi
  rm -f "$tmp"
  if [ -f /etc/apt/sources.list ] && grep -qE '^\s*deb\s' /etc/apt/sources.list; then
    sed -n 's/^\s*deb\s/deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/kivo-deb-src.list >/dev/null
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

updated=0
if ! have_deb_src; then
  echo "setup: adding deb-src entries"
  add_deb_src
  $SUDO apt-get update -qq
  updated=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  [ $updated = 1 ] || $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Without its 32-bit loader wine64 runs 32-bit programs in a mode that paints no window: the 32-bit
# Wine must match wine64's version exactly.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi
wine_version=$(dpkg-query -W -f='${Version}' wine64)
missing32=()
if ! installed wine32:i386 || [ "$(dpkg-query -W -f='${Version}' wine32:i386)" != "$wine_version" ]; then
  missing32+=("wine32:i386=$wine_version")
fi
for p in "${PACKAGES_I386[@]}"; do installed "$p" || missing32+=("$p"); done
if [ ${#missing32[@]} -gt 0 ]; then
  echo "setup: installing ${missing32[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing32[@]}" ||
    { $SUDO apt-get update -qq &&
      $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing32[@]}"; }
fi

# Where the machine runs no i386 code, the 32-bit half runs under QEMU's user-mode emulator
# (scripts/emulation.sh): QEMU 10 from the backports suite of the machine's own Debian mirror (12's
# QEMU 7.2 breaks the 32-bit Wine), without its recommended binfmt package, which would register the
# emulator machine-wide, and the 32-bit Wine's preloader, without which no 32-bit process starts
# under the emulator. A machine that runs i386 code gets neither.
. "$(dirname "$0")/host.sh"
. "$(dirname "$0")/emulation.sh"
runs_i386=${KIVO_HOST_I386:-}
if [ -z "$runs_i386" ]; then
  case $(kivo_i386_probe) in
    runs) runs_i386=1 ;;
    none) runs_i386=0 ;;
    *) echo "setup: $(kivo_i386_probe 2>&1)" >&2; exit 1 ;;
  esac
fi
if [ "$runs_i386" = 0 ]; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  missing_emu=()
  major=$(kivo_qemu_major /usr/bin/qemu-i386)
  if [ -z "$major" ] || [ "$major" -lt $KIVO_QEMU_MIN ]; then missing_emu+=("qemu-user/$codename-backports"); fi
  if ! installed wine32-preloader:i386 || [ "$(dpkg-query -W -f='${Version}' wine32-preloader:i386)" != "$wine_version" ]; then
    missing_emu+=("wine32-preloader:i386=$wine_version")
  fi
  if [ ${#missing_emu[@]} -gt 0 ]; then
    if ! apt-cache policy | grep -q " $codename-backports/main "; then
      # the mirror the machine's own suite comes from
      mirror=$(apt-cache policy | awk -v s="$codename/main" '$3 == s && $2 ~ /^https?:/ { print $2; exit }')
      if [ -z "$mirror" ]; then
        echo "setup: no Debian mirror of $codename is configured, to take $codename-backports from" >&2
        exit 1
      fi
      echo "setup: adding $codename-backports from $mirror"
      keyring=""
      [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] && keyring="Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
      printf 'Types: deb\nURIs: %s\nSuites: %s-backports\nComponents: main\n%s\n' "$mirror" "$codename" "$keyring" |
        $SUDO tee /etc/apt/sources.list.d/kivo-backports.sources >/dev/null
      $SUDO apt-get update -qq
    fi
    echo "setup: installing ${missing_emu[*]} (the 32-bit half under emulation)"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing_emu[@]}"
  fi
fi
echo "setup: system packages present"
