#!/usr/bin/env python3
"""Seed corpus of the resource-file harness: small files with every section kind, written with the
resource packer's own writer (no Pillow needed: the glyph strip is drawn here)."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ovxpack as P  # noqa: E402

out = sys.argv[1]


def build(lzw):
    w = P.OvxWriter()
    P.version_entry(w, {"strings": ["a", "b", "c"], "markets": [{"code": "#AUS", "text": "x"}],
                        "languages": [{"code": "@ENG", "text": "English", "currency": "$", "default": True}]})
    pal = w.add(P.PALETTES, "GREY", 1, struct.pack("<4sI", b"PALT", 4) + struct.pack("<4I", 0, 0xFF404040, 0xFF808080, 0xFFFFFFFF))
    w.add(P.PALETTES, "LEGACY", 1, struct.pack("<4sI", b"PALT", 2) + struct.pack("<2I", 0, 0xFFFFFFFF))
    pixels = bytes((x * 3 + y) % 4 for y in range(6) for x in range(10))
    w.add(P.IMAGES, "IMG", 1, P.pict_block(10, 6, 8, pixels, 1 if lzw else 0, pal, bytes(60)))
    w.add(P.IMAGES, "#AUSIMG", 1, P.pict_block(10, 6, 8, pixels, 1 if lzw else 0, -1), flags=0x62)
    w.add(P.IMAGES, "BOX", 2, struct.pack("<iiI", 5, 5, 0xFF00FF00))
    strip = bytes(1 if (x % 4) and y % 3 else 0 for y in range(8) for x in range(12))
    s = w.add(P.IMAGES, "STRIP", 1, P.pict_block(12, 8, 8, strip, 1 if lzw else 0, pal))
    block = struct.pack("<4sIIiiiIiii", b"FONT", 5, 0, s, 65, 3, 0, 1, 40, 52) + struct.pack("<3i", 0, 4, 8)
    block += struct.pack("<3i", 64, 0, 0) + struct.pack("<i2h", 1, 66, -1)
    w.add(P.FONTS, "SYSTEM", 1, block)
    text = b"hello %d\0"
    w.add(P.STRINGS, "HELLO", 1, struct.pack("<iiiIIIIi", 0, 4, 0, 1, 2, 3, 0, len(text) - 1) + text)
    w.add(P.POSITIONS, "POS", 1, struct.pack("<ii", 10, 20), link=3)
    w.add(P.BLOBS, "A!BIN", 1, b"blobdata", data_size=8)
    w.add(P.MOTIONS, "MOT", 1, struct.pack("<iii", 0, 1, 0) + struct.pack("<6i", 1, -5, 3, 4, 9 << 16, 6))
    w.add(P.SOUNDS, "SND", 1, b"\0" * 8, flags=0x4 | (50 << 16), link=200)
    w.add(P.SOUNDS, "SEQ", 4, b"MThd", data_size=4)
    w.add(P.MOVIES, "ANI", 1, b"FLIC", data_size=4)
    frame = struct.pack("<iiiiIiiii", 1, 0, 0, 0, 0x0005FFFF, 0, 0, 1, 2)
    w.add(P.SPRITES, "SPR", 1, struct.pack("<iiii", 0, 1, 0, 3) + frame)
    box = struct.pack("<iiiiIiiii", 1, 0, -1, 0, 0x00100010, -0x40000000, 0, 5, 5)
    w.add(P.SCENES, "SCN_HLP_A", 1, struct.pack("<iiii", 0, 2, 0, 4) + frame + box, flags=2, link=0)
    w.add(P.REELS, "REEL", 1, struct.pack("<iiiiii", 0, 1, 0, 0, 0, 0) + struct.pack("<5i", 1, 0, 0, 0, 0))
    return w.build()


for lzw in (0, 1):
    with open(os.path.join(out, "file%d.ovx" % lzw), "wb") as fh:
        fh.write(build(lzw))
