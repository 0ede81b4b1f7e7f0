#!/usr/bin/python3
# Windows of one solid colour on an X display, for the tests of the scripts. Each argument is one
# window, "RRGGBB WxH+X+Y" or "RRGGBB WxH+X+Y redirected", mapped in their order (each above those
# before it). A redirected window is redirected by hand (Composite): the root's picture shows what
# lies below it, while its own X window holds its colour, as on Xvfb the root's picture does not show
# Wine's windows that lie wholly inside another one. Prints each window's id, one a line, once all
# are mapped, and keeps them until it is ended.
# Usage: x-windows.py <display> <window>...
import ctypes
import re
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
composite = ctypes.CDLL("libXcomposite.so.1")
Display = ctypes.c_void_p
Window = ctypes.c_ulong
x11.XOpenDisplay.restype = Display
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [Display]
x11.XCreateSimpleWindow.restype = Window
x11.XCreateSimpleWindow.argtypes = [Display, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XMapRaised.argtypes = [Display, Window]
x11.XSync.argtypes = [Display, ctypes.c_int]
composite.XCompositeRedirectWindow.argtypes = [Display, Window, ctypes.c_int]
COMPOSITE_REDIRECT_MANUAL = 1

display = x11.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit("x-windows: cannot open the display " + sys.argv[1])
root = x11.XDefaultRootWindow(display)
ids = []
for desc in sys.argv[2:]:
    m = re.fullmatch(r"([0-9a-fA-F]{6}) (\d+)x(\d+)\+(\d+)\+(\d+)( redirected)?", desc)
    if not m:
        sys.exit("x-windows: not a window: " + desc)
    colour, w, h, left, top = int(m[1], 16), int(m[2]), int(m[3]), int(m[4]), int(m[5])
    window = x11.XCreateSimpleWindow(display, root, left, top, w, h, 0, 0, colour)
    if m[6]:
        composite.XCompositeRedirectWindow(display, window, COMPOSITE_REDIRECT_MANUAL)
    x11.XMapRaised(display, window)
    ids.append(window)
x11.XSync(display, 0)
print("\n".join(hex(i) for i in ids), flush=True)
while True:
    time.sleep(60)
