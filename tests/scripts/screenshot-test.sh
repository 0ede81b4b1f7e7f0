#!/usr/bin/env bash
# scripts/screenshot.sh saves the picture of one moment of a display, on an Xvfb of the test's own
# with windows of one colour each (x-windows.py):
# - a window wholly inside another one, which the root's picture does not show (redirected by hand,
#   as Wine's such windows are missing from the root's picture on Xvfb), shows its own picture;
# - right after the root's picture is taken, its command (KIVO_SCREENSHOT_AFTER_ROOT) moves that
#   window and one on the root alone: both show where they were at the root's picture, and nothing
#   of them where they went.
# Usage: screenshot-test.sh <source dir>
set -uo pipefail
src=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# kivo_start_xvfb (the Wine prefix of the suite is left alone)
. "$src/scripts/wine-env.sh"
windows_pid=""
cleanup() {
  [ -z "$windows_pid" ] || kill "$windows_pid" 2>/dev/null
  [ -z "$KIVO_XVFB_PID" ] || kill "$KIVO_XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
kivo_start_xvfb >/dev/null || exit 1

# pixel <png> <x> <y>: RRGGBB
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p'; }

outer="FF0000 400x300+100+100"
inner="0000FF 100x80+200+200 redirected"
lone="00FF00 120x90+700+100"
/usr/bin/python3 "$here/x-windows.py" "$DISPLAY" "$outer" "$inner" "$lone" >"$work/ids" 2>"$work/windows.err" &
windows_pid=$!
for _ in $(seq 1 100); do [ "$(wc -l <"$work/ids")" = 3 ] && break; sleep 0.1; done
if [ "$(wc -l <"$work/ids")" != 3 ]; then
  echo "FAIL: the test's windows did not come up on $DISPLAY: $(cat "$work/windows.err")"
  exit 1
fi
inner_id=$(sed -n 2p "$work/ids")
lone_id=$(sed -n 3p "$work/ids")
# what the root's picture holds before any change: the redirected window is missing from it
xwd -root -silent -display "$DISPLAY" | convert xwd:- "$work/root.png"
if [ "$(pixel "$work/root.png" 250 240)" = 0000FF ]; then
  echo "FAIL: the root's picture shows the redirected window: the test cannot tell its own picture from the root's"
  exit 1
fi

shot=$work/shot.png
if ! out=$(KIVO_SCREENSHOT_AFTER_ROOT="xdotool windowmove --sync $lone_id 700 500 windowmove --sync $inner_id 350 300" \
  "$src/scripts/screenshot.sh" "$DISPLAY" "$shot" 2>&1); then
  echo "FAIL: screenshot.sh failed: $out"
  exit 1
fi
now="$(xwininfo -display "$DISPLAY" -id "$lone_id" | sed -n 's/^ *-geometry //p') $(
  xwininfo -display "$DISPLAY" -id "$inner_id" | sed -n 's/^ *-geometry //p')"
if [ "$now" != "120x90+700+500 100x80+350+300" ]; then
  echo "FAIL: the command run after the root's picture did not move the two windows (they are at $now)"
  exit 1
fi
size=$(identify -format '%wx%h' "$shot" 2>/dev/null)
[ "$size" = 1024x768 ] || fail "the picture is \"$size\", not the display's 1024x768"
# place, what shows there, the colour wanted
cases=(
  "760 145|the lone window where the root showed it|00FF00"
  "760 545|the place the lone window moved to after the root's picture (the root's background)|000000"
  "250 240|the window wholly inside another one, where it was (its own picture; the root's shows the one below)|0000FF"
  "400 340|the place that window moved to after the root's picture (the window it lies in)|FF0000"
  "150 150|the window it lies in|FF0000"
)
for c in "${cases[@]}"; do
  IFS='|' read -r at what want <<<"$c"
  # shellcheck disable=SC2086
  got=$(pixel "$shot" $at)
  if [ "${got^^}" != "$want" ]; then
    fail "at ${at/ /,}, $what: the picture shows ${got:-nothing}, not $want"
  else
    echo "ok: at ${at/ /,}, $what: $want"
  fi
done
exit $failed
