#!/usr/bin/env python3
"""Seed corpus of the ZIP harness: archives of chip members that compress well, and broken ones."""
import io
import os
import struct
import sys
import zipfile

out = sys.argv[1]
CHIP = 4 * 1024 * 1024


def archive(members, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method, compresslevel=9) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def chip(k):
    return bytes([k]) * CHIP


seeds = {
    "numbered_pair": archive([("game.000", chip(1)), ("game.001", chip(2))]),
    "position_pair": archive([("set/game.u86", chip(3)), ("set/game.u73", chip(4))]),
    "odd_chip": archive([("game.000", chip(5))]),
    "small_member": archive([("game.000", b"tiny")]),
    "stored_small": archive([("game.000", b"stored")], zipfile.ZIP_STORED),
    "no_chips": archive([("readme.txt", b"hello")]),
}
good = seeds["numbered_pair"]
seeds["truncated"] = good[: len(good) // 2]
flagged = bytearray(good)
struct.pack_into("<H", flagged, 6, 8)  # sizes after the data
seeds["data_descriptor"] = bytes(flagged)
seeds["header_past_end"] = b"PK\x03\x04" + bytes(22) + b"\xff\xff\x00\x00" + b"x" * 10
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
