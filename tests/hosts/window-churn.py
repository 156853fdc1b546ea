"""Makes and destroys small windows on $DISPLAY, one every few milliseconds, for the seconds given:
the windows that come and go on a desktop (tool tips, menus), as often as a busy one has them.

Usage: window-churn.py SECONDS"""

import ctypes
import sys
import time


def main():
    seconds = float(sys.argv[1])
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                        ctypes.c_ulong]
    for name in ("XMapWindow", "XDestroyWindow"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    root = x11.XDefaultRootWindow(display)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        window = x11.XCreateSimpleWindow(display, root, 0, 0, 8, 8, 0, 0, 0)
        x11.XMapWindow(display, window)
        x11.XSync(display, 0)
        time.sleep(0.004)
        x11.XDestroyWindow(display, window)
        x11.XSync(display, 0)
        time.sleep(0.004)


if __name__ == "__main__":
    main()
