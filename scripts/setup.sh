#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run the system.
# Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build make nasm dpkg-dev g++
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 xvfb xauth x11-apps x11-utils xdotool imagemagick fonts-wqy-microhei
  libgl1-mesa-dri libglx-mesa0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  googletest
)
# The 32-bit half (Debian's multiarch): 32-bit Wine at the version of wine64, the GStreamer
# plug-ins through which 32-bit Wine plays movies, and the OpenGL drivers its video renderers
# draw through (without them the VMR fails with VFW_E_DDRAW_CAPS_NOT_SUITABLE).
PACKAGES_I386=(
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386
  libgl1-mesa-dri:i386 libglx-mesa0:i386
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
echo "setup: system packages present"
