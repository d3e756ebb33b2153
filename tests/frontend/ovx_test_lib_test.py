#!/usr/bin/env python3
"""The sample OVX test library on the sample game: named in the machine folder's INI file, it lists the
game's resources and shows one of them, and the host still ends the orderly way.

    ovx_test_lib_test.py ZV5HOST ZV5MACHINE SAMPLE_ZIP LIBRARY_SO
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOST = MACHINE = ROM = LIBRARY = None


class SampleTestLibrary(unittest.TestCase):
    def run_with(self, library_line):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([MACHINE, folder], check=True, capture_output=True)
            ini = os.path.join(folder, "game.ini")
            with open(ini) as f:
                text = f.read()
            with open(ini, "w") as f:
                f.write(text.replace("OvxTestLib=\n", library_line + "\n"))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=folder,
                       XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder)
            host = subprocess.Popen([HOST, "game.ini", "SOFTWARE", "--rom", ROM], cwd=folder, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            lines = []
            try:
                deadline = time.monotonic() + 40
                while time.monotonic() < deadline and not any("showing" in l or "not loaded" in l for l in lines):
                    ready, _, _ = select.select([host.stdout], [], [], 0.2)
                    if ready:
                        line = host.stdout.readline()
                        if not line:
                            break
                        lines.append(line.rstrip("\n"))
                host.send_signal(signal.SIGTERM)
                # Read on while it ends: a host whose output fills the pipe would wait on it for good.
                rest, _ = host.communicate(timeout=60)
                lines += rest.splitlines()
                self.assertEqual(host.returncode, 0, "the host ends the orderly way")
            finally:
                if host.poll() is None:
                    host.kill()
                    host.communicate()
            return lines

    def test_the_library_lists_the_resources_and_shows_an_image(self):
        lines = self.run_with("OvxTestLib=" + LIBRARY[:-len(".so")])
        self.assertIn("OVX test library: 3 reels: REEL1, REEL2, REEL3", lines)
        self.assertTrue(any(l.startswith("OVX test library: showing ") for l in lines), lines)

    def test_a_missing_library_is_named_and_the_game_runs(self):
        lines = self.run_with("OvxTestLib=/nonexistent/probe")
        self.assertTrue(any("/nonexistent/probe.so is not loaded" in l for l in lines), lines)


if __name__ == "__main__":
    HOST, MACHINE, ROM, LIBRARY = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
