#!/usr/bin/env python3
"""tools/make_romdb.py: its RC4 against RFC 6229 and against openssl, and the layout of what it writes.

    make_romdb_test.py TOOLSDIR
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
import make_romdb  # noqa: E402


class Cipher(unittest.TestCase):
    def test_rfc6229(self):
        for key, offset, stream in (
            ("0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"),
            ("0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"),
            ("0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"),
        ):
            out = make_romdb.rc4_keystream_xor(bytes.fromhex(key), bytes(offset + 16))
            self.assertEqual(out[offset:].hex(), stream, (key, offset))

    @unittest.skipUnless(shutil.which("openssl"), "openssl not installed")
    def test_same_as_openssl(self):
        key = make_romdb.DEFAULT_KEY
        data = random.Random(5).randbytes(100000)
        r = subprocess.run(["openssl", "enc", "-rc4", "-provider", "legacy", "-provider", "default", "-K", key,
                            "-nosalt"], input=data, capture_output=True)
        if r.returncode != 0:
            self.skipTest("openssl has no RC4: " + r.stderr.decode(errors="replace"))
        self.assertEqual(make_romdb.rc4_keystream_xor(bytes.fromhex(key), data), r.stdout)


class Layout(unittest.TestCase):
    def test_table_and_fixed_records(self):
        with tempfile.TemporaryDirectory() as tmp:
            chip = os.path.join(tmp, "g.000")
            for i in range(2):
                with open(os.path.join(tmp, "g.%03d" % i), "wb") as f:
                    f.write(bytes([i + 1]) * make_romdb.CHIP)
            db = os.path.join(tmp, "gamedb00.bin")
            make_romdb.main([db, "--set", chip, "--title", "T", "--set", "x", "--chips", "0", "--base", "7"])
            data = open(db, "rb").read()
            self.assertEqual(struct.unpack("<I", data[-4:])[0], 2)
            offsets = struct.unpack("<2I", data[-12:-4])
            self.assertEqual(offsets, (0, make_romdb.HEADER + 2 * make_romdb.CHIP))
            self.assertEqual(struct.unpack("<i", data[5132:5136])[0], 2)
            self.assertEqual(data[12:14], b"T\0", "the list text defaults to the title")
            self.assertEqual(data[make_romdb.HEADER], 1)
            self.assertEqual(struct.unpack("<I", data[offsets[1] + 8:offsets[1] + 12])[0], 7)

            make_romdb.main([db, "--no-table", "--set", chip, "--encipher"])
            self.assertEqual(os.path.getsize(db), make_romdb.FIXED_RECORD)
            data = open(db, "rb").read(make_romdb.HEADER + 16)
            self.assertEqual(struct.unpack("<i", data[5132:5136])[0], -2)
            plain = bytes([1]) * 16
            self.assertEqual(make_romdb.rc4_keystream_xor(bytes.fromhex(make_romdb.DEFAULT_KEY), data[-16:]), plain)


if __name__ == "__main__":
    unittest.main()
