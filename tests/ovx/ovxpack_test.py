#!/usr/bin/env python3
"""The resource packer refuses what it cannot write faithfully (images, names, sounds), and its LZW
streams decode with giflib's gif2rgb to the bytes it was given."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
import ovxpack  # noqa: E402
from PIL import Image  # noqa: E402


class OvxPackTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def pack(self, manifest):
        path = os.path.join(self.dir.name, "m.json")
        with open(path, "w") as fh:
            json.dump(manifest, fh)
        out = os.path.join(self.dir.name, "out.ovx")
        return subprocess.run([sys.executable, os.path.join(TOOLS, "ovxpack.py"), path, out],
                              capture_output=True, text=True)

    def test_too_many_colours_for_lzw_is_refused_and_stored_is_not(self):
        img = Image.new("RGB", (32, 16))
        img.putdata([(i % 256, i // 256, 7) for i in range(512)])
        img.save(os.path.join(self.dir.name, "many.png"))
        r = self.pack({"images": [{"name": "MANY", "png": "many.png", "compression": "lzw"}]})
        self.assertEqual(r.returncode, 1)
        self.assertIn("colours do not fit", r.stderr)
        r = self.pack({"images": [{"name": "MANY", "png": "many.png", "compression": "stored"}]})
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_sounds_that_cannot_be_played_are_refused(self):
        with open(os.path.join(self.dir.name, "tune.mid"), "wb") as fh:
            fh.write(b"MThd" + bytes(10))
        with open(os.path.join(self.dir.name, "not.wav"), "wb") as fh:
            fh.write(b"MThd" + bytes(10))
        self.assertEqual(self.pack({"sounds": [{"name": "S", "midi": "tune.mid"}]}).returncode, 0)
        r = self.pack({"sounds": [{"name": "S", "wav": "not.wav"}]})
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not a WAV file", r.stderr)
        self.assertEqual(self.pack({"sounds": [{"name": "S", "midi": "tune.mid", "wav": "not.wav"}]}).returncode, 1)
        import wave
        with wave.open(os.path.join(self.dir.name, "stereo.wav"), "wb") as f:
            f.setnchannels(2)
            f.setsampwidth(2)
            f.setframerate(22050)
            f.writeframes(bytes(40))
        r = self.pack({"sounds": [{"name": "S", "samples": ["stereo.wav"], "channels": [[[10, 12, 0, 100]]]}]})
        self.assertEqual(r.returncode, 1)
        self.assertIn("16-bit mono", r.stderr)
        with wave.open(os.path.join(self.dir.name, "mono.wav"), "wb") as f:
            f.setnchannels(1)
            f.setsampwidth(2)
            f.setframerate(22050)
            f.writeframes(bytes(40))
        for entry in ([10, 25, 0, 100], [10, 12, 1, 100], [10, 12, 0, 128], [0, 12, 0, 100]):
            r = self.pack({"sounds": [{"name": "S", "samples": ["mono.wav"], "channels": [[entry]]}]})
            self.assertEqual(r.returncode, 1, entry)
        r = self.pack({"sounds": [{"name": "S", "samples": ["mono.wav"], "channels": [[[10, 12, 0, 100]]] * 17}]})
        self.assertEqual(r.returncode, 1, "17 channels")

    def test_names_and_codes_are_checked(self):
        self.assertEqual(self.pack({"positions": [{"name": "X" * 32, "x": 0, "y": 0}]}).returncode, 1)
        self.assertEqual(self.pack({"positions": [{"name": "X" * 24, "market": "#AUS", "language": "@ENG",
                                                   "x": 0, "y": 0}]}).returncode, 1)
        self.assertEqual(self.pack({"positions": [{"name": "X", "market": "AUS", "x": 0, "y": 0}]}).returncode, 1)
        self.assertEqual(self.pack({"strings": [{"name": "S", "font": "NOFONT", "text": "x"}]}).returncode, 1)

    def test_string_tables_become_one_string_a_name(self):
        font = {"name": "F", "ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 10}
        with open(os.path.join(self.dir.name, "texts.json"), "w") as fh:
            json.dump({"FLT Door": "Door Open", "% Paid": "%s%u Paid"}, fh)
        with open(os.path.join(self.dir.name, "bad.json"), "w") as fh:
            json.dump({"FLT Door": 3}, fh)
        table = {"fonts": [font], "strings": [{"table": "texts.json", "font": "F"}]}
        self.assertEqual(self.pack(table).returncode, 0)
        manifest = {"fonts": [font], "strings": [{"table": "texts.json", "font": "F"}]}
        data = ovxpack.pack(manifest, "/nonexistent", None, self.dir.name)
        for text in (b"Door Open\0", b"%s%u Paid\0", b"FLT Door", b"% Paid"):
            self.assertIn(text, data)
        for bad in ("bad.json", "missing.json"):
            r = self.pack({"fonts": [font], "strings": [{"table": bad, "font": "F"}]})
            self.assertEqual(r.returncode, 1, bad)

    def test_reels_it_cannot_lay_out_are_refused(self):
        for name, (w, h) in (("a", (10, 8)), ("b", (10, 8)), ("c", (8, 10))):
            Image.new("RGB", (w, h), (9, 9, 9)).save(os.path.join(self.dir.name, name + ".png"))
        syms = [{"name": n.upper(), "png": n + ".png"} for n in "ab"]
        cases = [("no symbols", {"symbols": []}, "no symbols"),
                 ("sizes differ", {"symbols": syms + [{"name": "C", "png": "c.png"}]}, "one size"),
                 ("no symbol before the window", {"symbols": syms, "visible": 2}, "visible"),
                 ("fits", {"symbols": syms, "visible": 1}, None)]
        for what, reel, error in cases:
            r = self.pack({"reels": [dict(reel, name="R")]})
            self.assertEqual(r.returncode, 1 if error else 0, what + ": " + r.stderr)
            if error:
                self.assertIn(error, r.stderr, what)

    def test_spins_land_on_their_distance_in_steps_no_faster_than_asked(self):
        for distance, speed in ((400, 40), (-180, 13), (9 * 24, 17), (5, 40)):
            steps = ovxpack.spin_steps({"axis": "x", "distance": distance, "speed": speed})
            offsets = [0] + [s[2] for s in steps]
            self.assertEqual(offsets[-1], distance)
            self.assertTrue(all(s[3] == 0 for s in steps))
            deltas = [abs(b - a) for a, b in zip(offsets, offsets[1:])]
            self.assertLessEqual(max(deltas), speed, (distance, speed))
            self.assertGreater(min(deltas), 0, (distance, speed))

    def test_lzw_streams_decode_with_giflib(self):
        for n, (w, h) in enumerate([(1, 1), (5000, 1), (100, 100)]):
            data = bytes((i * 31 + i // 7) % 251 for i in range(w * h))
            gif = os.path.join(self.dir.name, "s%d.gif" % n)
            with open(gif, "wb") as fh:
                fh.write(ovxpack.gif_wrap(ovxpack.lzw_encode(data), w, h, [(i, i, i) for i in range(256)]))
            rgb = os.path.join(self.dir.name, "s%d.rgb" % n)
            subprocess.run(["gif2rgb", "-1", "-o", rgb, gif], check=True, capture_output=True)
            with open(rgb, "rb") as fh:
                self.assertEqual(fh.read()[0::3], data, "%dx%d" % (w, h))


if __name__ == "__main__":
    unittest.main()
