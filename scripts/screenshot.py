#!/usr/bin/python3
# The picture of one moment of an X display (scripts/screenshot.sh runs it). The root's picture
# shows the screen, except on Xvfb a top-level window that lies wholly inside another viewable one
# (Wine's dropped lists, menus, dialogs over the main window): it is black there, although the
# window's own X window holds what the program drew. So those windows' own pictures are laid over
# the root's, bottom to top, and over them again the root's picture of each window that lies above
# one of them. The server is held (XGrabServer) from the list of windows to the last picture: no
# other program draws, maps or moves a window in between, so every part is of the same moment.
# Usage: screenshot.py <display> <out.png>
# KIVO_SCREENSHOT_AFTER_ROOT: a command started right after the root's picture is taken (its test
# changes the display there); what it asks of the X server waits until the pictures are taken, and
# the script waits for it before it ends.
import ctypes
import os
import struct
import subprocess
import sys
import zlib

Display = ctypes.c_void_p
Window = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("funcs", ctypes.c_void_p * 6)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF
LSB_FIRST = 0

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = Display
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XCloseDisplay.argtypes = [Display]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [Display]
x11.XGrabServer.argtypes = [Display]
x11.XUngrabServer.argtypes = [Display]
x11.XSync.argtypes = [Display, ctypes.c_int]
x11.XQueryTree.argtypes = [Display, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetWindowAttributes.argtypes = [Display, Window, ctypes.POINTER(XWindowAttributes)]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [Display, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                          ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, Display, ctypes.c_void_p)
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]


def fail(why):
    sys.exit("screenshot: " + why)


class Picture:
    """Pixels as 4 bytes each, blue, green, red and one unused, rows of width * 4 bytes."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data


def take(display, window, x, y, w, h, what):
    """The picture of a rectangle of a window, or None where the server refused it (an X error)."""
    image = x11.XGetImage(display, window, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    try:
        i = image.contents
        if (i.bits_per_pixel != 32 or i.byte_order != LSB_FIRST or
                (i.red_mask, i.green_mask, i.blue_mask) != (0xFF0000, 0xFF00, 0xFF)):
            fail("%s: a pixel layout this script does not read (%d bits, byte order %d, masks %x %x %x)" %
                 (what, i.bits_per_pixel, i.byte_order, i.red_mask, i.green_mask, i.blue_mask))
        raw = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        row = i.width * 4
        if i.bytes_per_line == row:
            return Picture(i.width, i.height, bytearray(raw))
        return Picture(i.width, i.height,
                       bytearray(b"".join(raw[y * i.bytes_per_line:y * i.bytes_per_line + row] for y in range(i.height))))
    finally:
        x11.XDestroyImage(image)


def lay(onto, picture, left, top, sx=0, sy=0, w=None, h=None):
    """Copies a rectangle of picture (from sx, sy; all of it by default) onto onto at left, top."""
    w = picture.width - sx if w is None else w
    h = picture.height - sy if h is None else h
    for row in range(h):
        s = ((sy + row) * picture.width + sx) * 4
        d = ((top + row) * onto.width + left) * 4
        onto.data[d:d + w * 4] = picture.data[s:s + w * 4]


def clip(rect, width, height):
    """rect (x, y, w, h) within the screen, or None where none of it is on it."""
    x, y, w, h = rect
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, width), min(y + h, height)
    return (x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else None


def inside(a, b):
    return b[0] <= a[0] and b[1] <= a[1] and a[0] + a[2] <= b[0] + b[2] and a[1] + a[3] <= b[1] + b[3]


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def write_png(picture, path):
    w, h = picture.width, picture.height
    rgb = bytearray(w * h * 3)
    rgb[0::3] = picture.data[2::4]
    rgb[1::3] = picture.data[1::4]
    rgb[2::3] = picture.data[0::4]
    rows = b"".join(b"\0" + bytes(rgb[y * w * 3:(y + 1) * w * 3]) for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: screenshot.py <display> <out.png>")
    name, out = sys.argv[1], sys.argv[2]
    errors = []
    # an X error (a window gone, a picture refused) is noted, not fatal
    handler = ERROR_HANDLER(lambda d, e: errors.append(e) or 0)
    x11.XSetErrorHandler(handler)
    display = x11.XOpenDisplay(name.encode())
    if not display:
        fail("cannot open the display " + name)
    after_root = os.environ.get("KIVO_SCREENSHOT_AFTER_ROOT")
    command = None
    root = x11.XDefaultRootWindow(display)
    x11.XGrabServer(display)
    try:
        attrs = XWindowAttributes()
        if not x11.XGetWindowAttributes(display, root, ctypes.byref(attrs)):
            fail("the root window of %s has no attributes" % name)
        width, height = attrs.width, attrs.height
        screen = take(display, root, 0, 0, width, height, "the root window")
        if screen is None:
            fail("no picture of the root window of " + name)
        if after_root:
            command = subprocess.Popen(["/bin/sh", "-c", after_root])
        # the root's children, bottom to top: (window, outer rectangle, inside rectangle)
        parent, top = Window(), Window()
        children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
        if not x11.XQueryTree(display, root, ctypes.byref(top), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(count)):
            fail("the windows of %s cannot be listed" % name)
        viewable = []
        for k in range(count.value):
            a = XWindowAttributes()
            if not x11.XGetWindowAttributes(display, children[k], ctypes.byref(a)) or a.map_state != IS_VIEWABLE:
                continue
            b = a.border_width
            viewable.append((children[k], (a.x, a.y, a.width + 2 * b, a.height + 2 * b),
                             (a.x + b, a.y + b, a.width, a.height)))
        if children:
            x11.XFree(children)
        # each window wholly inside another viewable one, with its own picture of the part on the screen
        layers = []
        for window, outer, area in viewable:
            inner = any(other != window and inside(outer, o) for other, o, _ in viewable)
            part = clip(area, width, height) if inner else None
            own = take(display, window, part[0] - area[0], part[1] - area[1], part[2], part[3],
                       "window %#x" % window) if part else None
            if part and own is None:
                print("screenshot: no picture of window %#x, which lies inside another one: it shows as the root "
                      "shows it" % window, file=sys.stderr)
            layers.append((outer, part, own))
    finally:
        x11.XUngrabServer(display)
        x11.XSync(display, 0)
        x11.XCloseDisplay(display)
    shot = Picture(screen.width, screen.height, bytearray(screen.data))
    laid = []
    for outer, part, own in layers:
        if own is not None:
            lay(shot, own, part[0], part[1])
            laid.append(part)
        elif any(overlap(outer, r) for r in laid):
            # above a window laid from its own picture: as the root shows it
            on = clip(outer, width, height)
            if on:
                lay(shot, screen, on[0], on[1], on[0], on[1], on[2], on[3])
    write_png(shot, out)
    if command and command.wait() != 0:
        fail("the command run after the root's picture failed (status %d): %s" % (command.returncode, after_root))


main()
