#!/usr/bin/env python3
"""Runs zv5host the way a script does: --help, bad command lines, a missing INI file, one instance at
a time, an orderly end on SIGTERM that prints nothing and leaves the machine's memory in its files,
a memory image it may not read named and left as it is.

    zv5host_test.py ZV5HOST ROMFILE ROMDB
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOST = ROM = ROMDB = None


class ReadOnlyFolder:
    """A small tmpfs of its own, remounted read-only by seal(); the test is skipped when no such mount
    can be made here (no root, no mount), and the mount goes in every case."""

    def __init__(self, test):
        self.test = test
        self.path = None

    def __enter__(self):
        self.parent = tempfile.mkdtemp()
        self.path = os.path.join(self.parent, "machine")
        os.mkdir(self.path)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "zv5ro", self.path], capture_output=True, text=True)
        if r.returncode != 0:
            shutil.rmtree(self.parent)
            self.test.skipTest("a read-only folder cannot be made here (mount: %s)" % r.stderr.strip())
        return self

    def seal(self):
        r = subprocess.run(["mount", "-o", "remount,ro", self.path], capture_output=True, text=True)
        if r.returncode != 0:
            self.test.skipTest("the folder cannot be made read-only (mount: %s)" % r.stderr.strip())
        try:
            open(os.path.join(self.path, "probe"), "w").close()
            self.test.skipTest("the read-only mount still takes writes")
        except OSError:
            pass

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.path], capture_output=True)
        shutil.rmtree(self.parent, ignore_errors=True)
        return False


class Host(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        # Its own runtime folder, so the instance lock is not shared with anything else running; its
        # own settings and data folders, so no ROM database of the user's is listed.
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.dir,
                        XDG_CONFIG_HOME=self.dir, XDG_DATA_HOME=self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def run_host(self, *args):
        return subprocess.run([HOST, *args], cwd=self.dir, env=self.env, capture_output=True, text=True, timeout=30)

    def write_ini(self):
        with open(os.path.join(self.dir, "game.ini"), "w") as f:
            f.write("[General]\n")

    def write_machine_files(self):
        # What the platform's start reads when the game's ROM holds no files: the primary OVX file and
        # the device list (the EEPROM and static-RAM images start zero-filled without files).
        with open(os.path.join(self.dir, "zv5.ovx"), "wb") as f:
            f.write(b"OVX")
        open(os.path.join(self.dir, "zv5.cfg"), "w").close()

    def test_help(self):
        r = self.run_host("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage:", r.stdout)

    def test_usage_errors(self):
        for args in (["--fast"], ["--rom"], ["a.ini", "OPENGL", "2", "extra"]):
            r = self.run_host(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("usage:", r.stderr, args)

    def test_unknown_driver_is_refused_with_the_list(self):
        for driver in ("FOO", "software"):
            r = self.run_host("game.ini", driver)
            self.assertEqual(r.returncode, 2, driver)
            self.assertIn('unknown video driver "%s"; the drivers are OPENGL, SOFTWARE and QVB1LC' % driver, r.stderr)

    def test_without_a_display_it_says_so_instead_of_aborting(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for args in ([], ["--rom", ROM], ["game.ini", "SOFTWARE"]):
            r = subprocess.run([HOST, *args], cwd=self.dir, env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn("there is no display", r.stderr, args)
            self.assertIn("QT_QPA_PLATFORM=offscreen", r.stderr, args)
        r = subprocess.run([HOST, "--help"], cwd=self.dir, env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0)

    def test_a_lock_that_cannot_be_used_is_named_with_the_reason(self):
        self.write_ini()
        # A machine folder its user may not read: the folder cannot be opened for its lock. Root reads
        # any folder, so as root the host runs as nobody.
        as_nobody = os.geteuid() == 0
        os.chmod(self.dir, 0o311 if not as_nobody else 0o711)
        folder = os.path.join(self.dir, "machine")
        os.mkdir(folder, 0o311)
        shutil.copy(os.path.join(self.dir, "game.ini"), folder)
        os.chmod(os.path.join(folder, "game.ini"), 0o644)
        env = dict(self.env, XDG_RUNTIME_DIR=folder)
        try:
            r = subprocess.run([HOST, "--rom", ROM], cwd=folder, env=env, capture_output=True, text=True, timeout=30,
                               preexec_fn=(lambda: os.setuid(65534)) if as_nobody else None)
        finally:
            os.chmod(folder, 0o755)
            os.chmod(self.dir, 0o755)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("The instance lock of the machine folder %s cannot be used: Permission denied." %
                      os.path.realpath(folder), r.stderr)

    def test_missing_ini_is_reported_and_not_created(self):
        r = self.run_host("--rom", ROM)
        self.assertEqual(r.returncode, 1)
        self.assertIn("The INI file ./game.ini\ndoes not exist.", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "game.ini")))

    def test_rom_that_does_not_load(self):
        self.write_ini()
        r = self.run_host("--rom", os.path.join(self.dir, "nothing.000"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("nothing.000", r.stderr)

    def test_platform_start_failure_is_reported(self):
        self.write_ini()
        r = self.run_host("--rom", ROM)
        self.assertEqual(r.returncode, 0)
        self.assertIn("The game initialization failed:\n", r.stderr)
        self.assertNotIn("zv5host: running", r.stderr)

    def test_an_image_it_cannot_read_stops_the_start_and_is_left_as_it_is(self):
        # A machine's memory left behind by a run as another user (here mode 000): the host, run as a
        # user who may not read it but may write the folder, names the file and does not start, and
        # the file keeps its bytes, its owner and its place. Root reads any file, so as root the host
        # runs as nobody.
        self.write_ini()
        self.write_machine_files()
        as_nobody = os.geteuid() == 0
        for name, size in (("EEprom.bin", 512), ("Sramzv.bin", 0x80000)):
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                held = bytes(1 + i % 251 for i in range(size))
                with open(path, "wb") as f:
                    f.write(held)
                os.chmod(path, 0)
                before = os.stat(path)
                os.chmod(self.dir, 0o777)
                host = subprocess.Popen([HOST, "--rom", ROM], cwd=self.dir, env=self.env, stderr=subprocess.PIPE,
                                        text=True, preexec_fn=(lambda: os.setuid(65534)) if as_nobody else None)
                try:
                    said = host.communicate(timeout=20)[1]
                except subprocess.TimeoutExpired:
                    host.kill()
                    said = host.communicate()[1]
                finally:
                    os.chmod(self.dir, 0o700)
                self.assertIn("%s: Permission denied" % name, said)
                self.assertIn("The game initialization failed:\n", said)
                self.assertNotIn("zv5host: running", said)
                after = os.stat(path)
                self.assertEqual((after.st_ino, after.st_uid, after.st_mode), (before.st_ino, before.st_uid, before.st_mode),
                                 "the file was replaced")
                os.chmod(path, 0o644)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), held, "the file's bytes changed")
                os.remove(path)

    def test_one_instance_and_sigterm(self):
        self.write_ini()
        self.write_machine_files()
        first = subprocess.Popen([HOST, "--rom", ROM], cwd=self.dir, env=self.env, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(self.wait_for_line(first, "zv5host: running", 20), "the host did not come up")
            second = self.run_host("--rom", ROM)
            self.assertEqual(second.returncode, 1)
            self.assertIn("Only single instance of the Game is permited!", second.stderr)
            first.send_signal(signal.SIGTERM)
            self.assertEqual(first.wait(timeout=20), 0, "SIGTERM must end the host the orderly way")
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
            first.stderr.close()

    def test_one_host_per_machine_folder_whatever_its_environment(self):
        # A second host on the first one's folder is refused however it is started (another session's
        # runtime folder, none at all, as sudo, cron or a service give it); on a folder of its own it runs.
        self.write_ini()
        self.write_machine_files()
        with tempfile.TemporaryDirectory() as other, tempfile.TemporaryDirectory() as runtime:
            for name in ("game.ini", "zv5.ovx", "zv5.cfg"):
                shutil.copy(os.path.join(self.dir, name), other)
            envs = {"same env": dict(self.env), "other env": dict(self.env, XDG_RUNTIME_DIR=runtime),
                    "no env": {k: v for k, v in self.env.items() if k != "XDG_RUNTIME_DIR"}}
            first = subprocess.Popen([HOST, "--rom", ROM], cwd=self.dir, env=self.env, stderr=subprocess.PIPE, text=True)
            try:
                self.assertTrue(self.wait_for_line(first, "zv5host: running", 20), "the first host did not come up")
                for env_name, env in envs.items():
                    for folder_name, folder in (("same folder", self.dir), ("other folder", other)):
                        case = "%s, %s" % (env_name, folder_name)
                        second = subprocess.Popen([HOST, "--rom", ROM], cwd=folder, env=env, stderr=subprocess.PIPE,
                                                  text=True)
                        try:
                            if folder == self.dir:
                                self.assertEqual(second.wait(timeout=30), 1, case)
                                self.assertIn("Only single instance of the Game is permited!", second.stderr.read(), case)
                            else:
                                self.assertTrue(self.wait_for_line(second, "zv5host: running", 20),
                                                case + ": a host on a folder of its own must run")
                                second.send_signal(signal.SIGTERM)
                                self.assertEqual(second.wait(timeout=20), 0, case)
                        finally:
                            if second.poll() is None:
                                second.kill()
                                second.wait()
                            second.stderr.close()
                self.assertIsNone(first.poll(), "the first host must run on")
                first.send_signal(signal.SIGTERM)
                self.assertEqual(first.wait(timeout=20), 0)
            finally:
                if first.poll() is None:
                    first.kill()
                    first.wait()
                first.stderr.close()

    def test_a_read_only_machine_folder_starts_and_keeps_its_lock(self):
        # WriteBackImages=0 keeps the images as they are, so the folder may be read-only (a read-only
        # mount: as root a folder's mode alone stops no write). It starts, and a second host on it is
        # still refused, whatever its environment.
        with ReadOnlyFolder(self) as folder:
            with open(os.path.join(folder.path, "game.ini"), "w") as f:
                f.write("[General]\nWriteBackImages=0\n")
            with open(os.path.join(folder.path, "zv5.ovx"), "wb") as f:
                f.write(b"OVX")
            open(os.path.join(folder.path, "zv5.cfg"), "w").close()
            folder.seal()
            first = subprocess.Popen([HOST, "--rom", ROM], cwd=folder.path, env=self.env, stderr=subprocess.PIPE,
                                     text=True)
            try:
                self.assertTrue(self.wait_for_line(first, "zv5host: running", 20),
                                "a read-only machine folder must start")
                with tempfile.TemporaryDirectory() as runtime:
                    envs = {"same env": dict(self.env), "other env": dict(self.env, XDG_RUNTIME_DIR=runtime),
                            "no env": {k: v for k, v in self.env.items() if k != "XDG_RUNTIME_DIR"}}
                    for env_name, env in envs.items():
                        second = subprocess.run([HOST, "--rom", ROM], cwd=folder.path, env=env, capture_output=True,
                                                text=True, timeout=30)
                        self.assertEqual(second.returncode, 1, env_name + ": " + second.stderr)
                        self.assertIn("Only single instance of the Game is permited!", second.stderr, env_name)
                self.assertIsNone(first.poll(), "the first host must run on")
                first.send_signal(signal.SIGTERM)
                self.assertEqual(first.wait(timeout=20), 0)
                self.assertEqual(sorted(os.listdir(folder.path)), ["game.ini", "zv5.cfg", "zv5.ovx"])
            finally:
                if first.poll() is None:
                    first.kill()
                    first.wait()
                first.stderr.close()

    def test_orderly_stop_prints_nothing_and_keeps_the_memory(self):
        self.write_ini()
        self.write_machine_files()
        host = subprocess.Popen([HOST, "--rom", ROM], cwd=self.dir, env=self.env, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(self.wait_for_line(host, "zv5host: running", 20), "the host did not come up")
            self.drain(host, 1.0)
            host.send_signal(signal.SIGTERM)
            self.assertEqual(host.wait(timeout=20), 0)
            # Qt's offscreen platform (the test's stand-in for a display) has a say of its own.
            said = [line for line in host.stderr.read().splitlines()
                    if line != "This plugin does not support propagateSizeHints()"]
            self.assertEqual(said, [], "an orderly stop says nothing")
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
            host.stderr.close()
        # The machine's memory outlives the run: both images are in the folder now, whole.
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "EEprom.bin")), 512)
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "Sramzv.bin")), 0x80000)

    @staticmethod
    def drain(proc, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stderr], [], [], 0.1)
            if ready and not proc.stderr.readline():
                return

    def test_without_rom_the_selection_screen_waits_and_sigterm_quits(self):
        self.write_ini()
        shutil.copy(ROMDB, os.path.join(self.dir, "gamedb00.bin"))
        host = subprocess.Popen([HOST], cwd=self.dir, env=self.env, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(self.wait_for_line(host, "zv5host: ROM selection, 1 records", 20),
                            "the selection screen did not come up")
            host.send_signal(signal.SIGTERM)
            self.assertEqual(host.wait(timeout=20), 0, "quitting the selection screen is an orderly end")
            self.assertNotIn("zv5host: running", host.stderr.read(), "no game was started")
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
            host.stderr.close()

    @staticmethod
    def wait_for_line(proc, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stderr], [], [], 0.1)
            if ready:
                line = proc.stderr.readline()
                if not line:
                    return False
                if text in line:
                    return True
        return False


if __name__ == "__main__":
    HOST, ROM, ROMDB = sys.argv[1], sys.argv[2], sys.argv[3]
    del sys.argv[1:4]
    unittest.main()
