#!/usr/bin/env bash
# Saves the picture of one moment of an X display as a PNG file: the root's picture, with the
# windows that lie wholly inside another one (black in the root's picture on Xvfb) laid over it
# from their own X windows, all taken while the server is held (scripts/screenshot.py says how).
# Usage: screenshot.sh <display> <out.png>
# KIVO_SCREENSHOT_AFTER_ROOT: a command started right after the root's picture is taken (its test
# changes the display there); it takes effect after the pictures are taken.
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/screenshot.py" "$@"
