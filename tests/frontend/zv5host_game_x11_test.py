#!/usr/bin/env python3
"""Runs zv5host on the sample game on an X server of its own (Xvfb), with the OpenGL driver, and ends
the run the ways a user and a system end it (SIGTERM, SIGINT, the main dialog's close box, the game
window's close box) while the game window's right-click menu, or a dialog opened from it, is up, or
what the "Write AVI" dialog opens itself (its question whether to replace a file, its file list's
menu, what its list's Delete brings). Every way ends the same orderly way, within seconds: exit code
0, the window positions saved, the machine's memory images written and no old recording replaced or
deleted. The ROM selection (the host without --rom) ends the same way from each of its windows.

    zv5host_game_x11_test.py ZV5HOST ZV5MACHINE SAMPLE_ZIP [TEST_NAME...]

One test (one "what is up" with every end) per run keeps each run short.
"""
import configparser
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zv5host_x11_test import XServer, viewable_window, wait_for_end  # noqa: E402

HOST = MACHINE = ROM = None
PATIENCE = 60
GAME_WINDOW = "game       Screen 1"

XK_DOWN, XK_RETURN, XK_TAB, XK_SHIFT, XK_DELETE = 0xff54, 0xff0d, 0xff09, 0xffe1, 0xffff
RECORDINGS = {"old.avi": b"an old recording", os.path.join("takes", "one.avi"): b"take one",
              os.path.join("takes", "two.avi"): b"take two", "spare.000": b"a spare chip image"}


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class User:
    """A user at the X server: the pointer, the keyboard and a window manager's close box (XTest and
    a WM_DELETE_WINDOW message, as a window manager sends it)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11, xtst = self.x11, self.xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
        x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def right_click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 3, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 3, 0, 50)
        self.x11.XSync(self.dpy, 0)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 50)
        self.x11.XSync(self.dpy, 0)

    def type(self, text):
        names = {".": "period", "/": "slash", "_": "underscore", "-": "minus"}
        self.keys(*(self.x11.XStringToKeysym(names.get(c, c).encode()) for c in text))

    def shift_tab(self):
        """Shift+Tab: the focus goes back one widget."""
        shift, tab = (self.x11.XKeysymToKeycode(self.dpy, k) for k in (XK_SHIFT, XK_TAB))
        for code, down, delay in ((shift, 1, 0), (tab, 1, 30), (tab, 0, 30), (shift, 0, 30)):
            self.xtst.XTestFakeKeyEvent(self.dpy, code, down, delay)
        self.x11.XSync(self.dpy, 0)

    def keys(self, *keysyms):
        for k in keysyms:
            code = self.x11.XKeysymToKeycode(self.dpy, k)
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 30)
            self.x11.XSync(self.dpy, 0)

    def focus_in(self, window_id):
        """Whether the keyboard's focus is in the window: on it or on a window inside it."""
        focus, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.dpy, ctypes.byref(focus), ctypes.byref(revert))
        w = focus.value
        while w > 1:  # 0 is None, 1 PointerRoot
            if w == window_id:
                return True
            root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
            if not self.x11.XQueryTree(self.dpy, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                       ctypes.byref(count)):
                return False
            if children.value:
                self.x11.XFree(children)
            if w == root.value:
                return False
            w = parent.value
        return False

    def close_box(self, window_id):
        e = XEvent()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = window_id
        e.xclient.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.l[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.dpy, window_id, 0, 0, ctypes.byref(e))
        self.x11.XSync(self.dpy, 0)


def top_level_windows(display):
    """(id, title) of the root window's children."""
    env = dict(os.environ, DISPLAY=display)
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[0].startswith("0x") and parts[1].startswith('"'):
            found.append((parts[0], parts[1][1:parts[1].index('"', 1)]))
    return found


def viewable_windows_but(display, known):
    """The viewable top-level windows that are not among `known`."""
    env = dict(os.environ, DISPLAY=display)
    found = []
    for window in set(top_level_windows(display)) - known:
        info = subprocess.run(["xwininfo", "-id", window[0]], env=env, capture_output=True, text=True).stdout
        if "IsViewable" in info:
            found.append(window)
    return found


def write_recordings(folder):
    os.makedirs(os.path.join(folder, "takes"), exist_ok=True)
    for name, data in RECORDINGS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def recordings_as_they_were(test, folder, case):
    for name, data in RECORDINGS.items():
        path = os.path.join(folder, name)
        test.assertTrue(os.path.exists(path), "%s: %s went" % (case, name))
        with open(path, "rb") as f:
            test.assertEqual(f.read(), data, "%s: %s was replaced" % (case, name))


def click_into(test, user, display, title, where, case):
    """Clicks at `where` (a function of the geometry) in the viewable window titled `title` until the
    keyboard's focus is in it, so that what is typed next goes there: a window just shown may not be in
    its place yet, nor have taken the focus, on a loaded machine. The window's id and geometry."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        window = viewable_window(display, title)
        if window:
            user.click(*where(window[1]))
            if wait_for(lambda: user.focus_in(int(window[0], 16)), 2):
                return window
        else:
            time.sleep(0.1)
    test.fail('%s: the window "%s" did not take the focus' % (case, title))


def onto_the_name_field(geometry):
    """Onto a file dialog, low, where its name field is (the field has the focus in the dialog)."""
    x, y, w, h = geometry
    return x + w // 2, y + h - 60


def delete_from_the_list(test, user, display, title, name, case):
    """The user chooses `name` in the list of the file dialog titled `title` by typing it, goes to the
    list (Shift+Tab) and presses Delete; the question that may come (a window of the same title) is left
    up."""
    before = set(top_level_windows(display))
    click_into(test, user, display, title, onto_the_name_field, case)
    user.type(name)
    time.sleep(0.5)  # the list follows the name typed
    user.shift_tab()
    user.keys(XK_DELETE)
    wait_for(lambda: [w for w in viewable_windows_but(display, before) if w[1] == title], 2)


def wait_for(pred, seconds=PATIENCE):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.1)
    return None


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "no Xvfb or xwininfo")
def end_with_it_up(test, x, host, first_window, bring_up, end, close_box_of, case):
    """Waits for FIRST_WINDOW, brings up what the case asks over it, ends the host the case's way (a signal,
    or a click on the close box of the window CLOSE_BOX_OF picks) and checks the host ended cleanly and soon.
    A host the case cannot end is killed, so no run leaves one behind."""
    user = None
    try:
        try:
            user = User(x.display)
            window = wait_for(lambda: viewable_window(x.display, first_window))
            test.assertIsNotNone(window, case + ": the window \"%s\" did not show" % first_window)
            bring_up(user, x.display, window, case)
            asked = time.monotonic()
            if end == "SIGTERM":
                host.send_signal(signal.SIGTERM)
            elif end == "SIGINT":
                host.send_signal(signal.SIGINT)
            else:
                user.close_box(int(close_box_of(window)[0], 16))
        except BaseException:
            host.kill()
            wait_for_end(test, host, case)
            raise
        code, said = wait_for_end(test, host, case)
        took = time.monotonic() - asked
        test.assertEqual(code, 0, "%s: the host ended with %d: %s" % (case, code, said[-500:]))
        # The end closes what is up rather than waiting for the user (a generous bound, for loaded
        # machines: the machine's orderly stop itself takes a moment).
        test.assertLess(took, 30, "%s: the end took %.1f s" % (case, took))
    finally:
        if user:
            user.close()


class EndingWithTheMenuUp(unittest.TestCase):
    @staticmethod
    def start_host(folder, display, screens=None):
        subprocess.run([MACHINE, folder], check=True, capture_output=True)
        # Stamps from long ago: the run's end must write the static RAM again (the power going off is
        # recorded there); the EEPROM is written only when the run changed it.
        write_recordings(folder)
        for image in ("EEprom.bin", "Sramzv.bin"):
            path = os.path.join(folder, image)
            if os.path.exists(path):
                os.utime(path, (1, 1))
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=display, SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder,
                   XDG_DATA_HOME=folder)
        host = subprocess.Popen([HOST, "game.ini", "OPENGL"] + ([screens] if screens else []) + ["--rom", ROM],
                                cwd=folder, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            ready, _, _ = select.select([host.stderr], [], [], 0.2)
            if ready:
                line = host.stderr.readline()
                if not line or "zv5host: running" in line:
                    break
        return host

    def bring_up(self, user, display, game, what_is_up, case):
        before = set(top_level_windows(display))
        gx, gy, gw, gh = game[1]
        user.right_click(gx + gw // 3, gy + gh // 3)
        self.assertTrue(wait_for(lambda: set(top_level_windows(display)) - before, 20), case + ": the menu did not open")
        # The menu: "Write AVI", a line, "Video Enabled", "Audio Enabled", "AVI Video Format".
        if what_is_up == "the Write AVI file dialog":
            user.keys(XK_DOWN, XK_RETURN)
            self.assertTrue(wait_for(lambda: viewable_window(display, "Write AVI"), 20), case + ": no file dialog")
        elif what_is_up in ("the replace question", "the file list's menu"):
            user.keys(XK_DOWN, XK_RETURN)
            dialog = wait_for(lambda: viewable_window(display, "Write AVI"), 20)
            self.assertTrue(dialog, case + ": no file dialog")
            dx, dy, dw, dh = dialog[1]
            before = set(top_level_windows(display))
            if what_is_up == "the replace question":
                # The dialog starts in the machine folder, where an old recording is.
                click_into(self, user, display, "Write AVI", onto_the_name_field, case)
                user.type("old.avi")
                user.keys(XK_RETURN)
            else:
                user.right_click(dx + dw * 2 // 3, dy + dh // 2)  # the file list
            # The question takes the dialog's title; a menu has the program's name.
            title = "Write AVI" if what_is_up == "the replace question" else os.path.basename(HOST)
            came = wait_for(lambda: [w for w in viewable_windows_but(display, before) if w[1] == title], 20)
            self.assertTrue(came, case + ": nothing came up over the file dialog")
        elif what_is_up in ("Delete on a file", "Delete on a folder with files"):
            user.keys(XK_DOWN, XK_RETURN)
            self.assertTrue(wait_for(lambda: viewable_window(display, "Write AVI"), 20), case + ": no file dialog")
            delete_from_the_list(self, user, display, "Write AVI",
                                 "old.avi" if what_is_up == "Delete on a file" else "takes", case)
        elif what_is_up == "AVI Video Format":
            user.keys(XK_DOWN, XK_DOWN, XK_DOWN, XK_DOWN, XK_RETURN)
            self.assertTrue(wait_for(lambda: viewable_window(display, "Select Format"), 20), case + ": no format dialog")
        else:
            time.sleep(0.5)

    def one_end(self, what_is_up, end):
        case = "%s, %s" % (what_is_up, end)
        x = XServer("1280x1024x24")
        try:
            with tempfile.TemporaryDirectory() as folder:
                host = self.start_host(folder, x.display)
                end_with_it_up(self, x, host, GAME_WINDOW,
                               lambda user, display, game, case: self.bring_up(user, display, game, what_is_up, case),
                               end, lambda game: viewable_window(x.display, "ZV5 Emulator")
                               if end == "the dialog's close box" else game, case)
                recordings_as_they_were(self, folder, case)
                settings = configparser.ConfigParser()
                settings.read(os.path.join(folder, "zv5host", "zv5host.conf"))
                self.assertTrue(settings.has_section("WindowPositions") and settings.options("WindowPositions"),
                                case + ": the window positions were not saved")
                for image, size in (("EEprom.bin", 512), ("Sramzv.bin", 0x80000)):
                    self.assertEqual(os.path.getsize(os.path.join(folder, image)), size, case + ": " + image)
                self.assertGreater(os.path.getmtime(os.path.join(folder, "Sramzv.bin")), 1,
                                   case + ": Sramzv.bin was not written")
        finally:
            x.close()

    def every_end(self, what_is_up):
        for end in ("SIGTERM", "SIGINT", "the dialog's close box", "the game window's close box"):
            with self.subTest(up=what_is_up, end=end):
                self.one_end(what_is_up, end)


GAME_WINDOWS_UP = {"menu": "the menu", "format_dialog": "AVI Video Format", "file_dialog": "the Write AVI file dialog",
                   "replace_question": "the replace question", "file_list_menu": "the file list's menu",
                   "delete_on_a_file": "Delete on a file", "delete_on_a_folder": "Delete on a folder with files"}
for _key, _what in GAME_WINDOWS_UP.items():
    setattr(EndingWithTheMenuUp, "test_" + _key, lambda self, what=_what: self.every_end(what))


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "no Xvfb or xwininfo")
class EndingTheRomSelection(unittest.TestCase):
    """The host without --rom and without a ROM database: the selection screen, titled "ZV5 Emulator",
    with B for the file browser, which opens in the home folder."""
    BROWSER = "Select Game Binary or ZIP File"

    def bring_up(self, user, display, screen, what_is_up, case):
        click_into(self, user, display, "ZV5 Emulator", lambda g: (g[0] + g[2] // 2, g[1] + g[3] // 2), case)
        if what_is_up == "the selection screen":
            time.sleep(0.5)
            return
        user.type("b")
        browser = wait_for(lambda: viewable_window(display, self.BROWSER), 20)
        self.assertTrue(browser, case + ": no file browser")
        bx, by, bw, bh = browser[1]
        before = set(top_level_windows(display))
        if what_is_up == "its list menu":
            user.right_click(bx + bw * 2 // 3, by + bh // 2)
            came = wait_for(lambda: [w for w in viewable_windows_but(display, before) if w[1] == os.path.basename(HOST)], 20)
            self.assertTrue(came, case + ": no menu over the file browser")
        elif what_is_up == "a box of its own":
            click_into(self, user, display, self.BROWSER, onto_the_name_field, case)
            user.type("missing.000")
            user.keys(XK_RETURN)
            came = wait_for(lambda: [w for w in viewable_windows_but(display, before) if w[1] == self.BROWSER], 20)
            self.assertTrue(came, case + ": no box over the file browser")
        elif what_is_up == "Delete on a file":
            delete_from_the_list(self, user, display, self.BROWSER, "spare.000", case)
        else:
            time.sleep(0.5)

    def one_end(self, what_is_up, end):
        case = "the ROM selection, %s, %s" % (what_is_up, end)
        x = XServer("1280x1024x24")
        try:
            with tempfile.TemporaryDirectory() as folder:
                subprocess.run([MACHINE, folder], check=True, capture_output=True)
                write_recordings(folder)
                env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
                env.update(DISPLAY=x.display, SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder,
                           XDG_DATA_HOME=folder, HOME=folder)
                host = subprocess.Popen([HOST, "game.ini", "OPENGL"], cwd=folder, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                end_with_it_up(self, x, host, "ZV5 Emulator",
                               lambda user, display, screen, case: self.bring_up(user, display, screen, what_is_up, case),
                               end, lambda screen: screen, case)
                recordings_as_they_were(self, folder, case)
        finally:
            x.close()

    def every_end(self, what_is_up):
        for end in ("SIGTERM", "SIGINT", "the selection window's close box"):
            with self.subTest(up=what_is_up, end=end):
                self.one_end(what_is_up, end)


ROM_SELECTION_UP = {"screen": "the selection screen", "browser": "the file browser", "browser_menu": "its list menu",
                    "browser_box": "a box of its own", "browser_delete": "Delete on a file"}
for _key, _what in ROM_SELECTION_UP.items():
    setattr(EndingTheRomSelection, "test_" + _key, lambda self, what=_what: self.every_end(what))


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "no Xvfb or xwininfo")
class SmallDesktop(unittest.TestCase):
    def test_with_two_screens_the_dialog_starts_in_the_bottom_right_corner(self):
        # 800 x 600 has no room for the dialog below two game windows: its first place is the desktop's
        # bottom-right corner, whole.
        x = XServer("800x600x24")
        try:
            with tempfile.TemporaryDirectory() as folder:
                host = EndingWithTheMenuUp.start_host(folder, x.display, "2")
                try:
                    self.assertTrue(wait_for(lambda: viewable_window(x.display, "game       Screen 2")), "no second screen")
                    time.sleep(0.5)
                    dialog = viewable_window(x.display, "ZV5 Emulator")
                    self.assertIsNotNone(dialog)
                    dx, dy, dw, dh = dialog[1]
                    self.assertEqual(dx + dw, 800, "the dialog's right edge, at %d,%d %dx%d" % dialog[1])
                    self.assertLessEqual(dy + dh, 600, "the dialog's bottom, at %d,%d %dx%d" % dialog[1])
                    self.assertGreaterEqual(dy + dh, 600 - 40, "the dialog's bottom, at %d,%d %dx%d" % dialog[1])
                    host.send_signal(signal.SIGTERM)
                except BaseException:
                    host.kill()
                    wait_for_end(self, host, "the small desktop")
                    raise
                self.assertEqual(wait_for_end(self, host, "the small desktop")[0], 0)
        finally:
            x.close()


if __name__ == "__main__":
    HOST, MACHINE, ROM = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
