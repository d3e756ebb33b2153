#!/usr/bin/env python3
"""Runs zv5host on an X server of its own (Xvfb) whose desktop is too small for it (640 x 480 and
800 x 480): the host says so in a message box, and the box's OK ends the program with a non-zero exit
code, as SIGTERM and SIGINT do while the box is up.

    zv5host_x11_test.py ZV5HOST ROMFILE
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOST = ROM = None
PATIENCE = 60


class XServer:
    def __init__(self, screen):
        read, write = os.pipe()
        # -noreset: by default the server starts over whenever its last client leaves, and a client
        # connecting meanwhile is refused; the test's own short clients (xwininfo) leave before the
        # host has connected, and the host then failed to start ("could not connect to display").
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp",
                                      "-noreset"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def viewable_window(display, title):
    """The id and geometry (x, y, width, height) of a viewable window with the title, or None."""
    env = dict(os.environ, DISPLAY=display)
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "%s":.*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)' % re.escape(title), line)
        if not m:
            continue
        info = subprocess.run(["xwininfo", "-id", m.group(1)], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in info:
            w, h, x, y = (int(v) for v in m.group(2, 3, 4, 5))
            return m.group(1), (x, y, w, h)
    return None


def wait_for_end(test, host, what):
    """The host's exit code and what it wrote on stderr once it ends; the test fails (and the host is
    killed) when it runs on."""
    try:
        try:
            code = host.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            test.fail(what + ": the host runs on")
        return code, host.stderr.read()
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        host.stderr.close()


def press_return_over(display, geometry):
    """A user's Return key over the window: the pointer moved onto it, the key pressed and let go."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    x, y, w, h = geometry
    xtst.XTestFakeMotionEvent(dpy, -1, x + w // 2, y + h // 2, 0)
    keycode = x11.XKeysymToKeycode(dpy, 0xff0d)  # XK_Return
    xtst.XTestFakeKeyEvent(dpy, keycode, 1, 0)
    xtst.XTestFakeKeyEvent(dpy, keycode, 0, 30)
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "no Xvfb or xwininfo")
class DesktopTooSmall(unittest.TestCase):
    def run_host_on(self, screen, end):
        x = XServer(screen)
        try:
            with tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "game.ini"), "w") as f:
                    f.write("[General]\n")
                env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
                env.update(DISPLAY=x.display, SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=folder,
                           XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder)
                host = subprocess.Popen([HOST, "--rom", ROM], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
                box = None
                deadline = time.monotonic() + PATIENCE
                while box is None and time.monotonic() < deadline and host.poll() is None:
                    time.sleep(0.1)
                    box = viewable_window(x.display, "ZV5 Emulator")
                if box is None:
                    wait_for_end(self, host, "no box")
                self.assertIsNotNone(box, "the message box did not show on %s" % screen)
                end(host, x.display, box[1])
                code, said = wait_for_end(self, host, "after the box on %s" % screen)
                self.assertNotIn("zv5host: running", said, "the game must not start")
                self.assertFalse(os.path.exists(os.path.join(folder, "EEprom.bin")), "the platform must not start")
                return code
        finally:
            x.close()

    def test_ok_on_the_box_ends_the_program_with_an_error(self):
        for screen in ("640x480x24", "800x480x24"):
            code = self.run_host_on(screen, lambda host, display, geometry: press_return_over(display, geometry))
            self.assertEqual(code, 1, screen)

    def test_sigterm_and_sigint_end_the_program_while_the_box_is_up(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            code = self.run_host_on("640x480x24", lambda host, display, geometry: host.send_signal(sig))
            self.assertEqual(code, 1, sig)


if __name__ == "__main__":
    HOST, ROM = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
