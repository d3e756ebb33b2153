#!/usr/bin/env python3
"""Writes the ROM-set fixtures of the loader tests into OUTDIR (made from one synthetic image)."""
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import make_romset as rs  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
image = rs.test_image()  # 16 MiB
chips = rs.split_chips(image)
extra_chip = bytes([0xEE]) * rs.CHIP


def folder(name):
    path = os.path.join(out, name)
    os.makedirs(path, exist_ok=True)
    return path


def write_numbered(name, cs):
    for i, c in enumerate(cs):
        rs.write(os.path.join(folder(name), "game.0%02d" % i), c)


def write_zip(name, members, method=zipfile.ZIP_DEFLATED):
    path = os.path.join(folder(name), "game.zip")
    with zipfile.ZipFile(path, "w", method) as z:
        for member, data in members:
            z.writestr(member, data)
    return path


rs.write(os.path.join(out, "image16.bin"), image)
write_numbered("numbered4", chips)
write_numbered("numbered2", chips[:2])
write_numbered("numbered5", chips + [extra_chip])
write_numbered("numbered3", chips[:3])
write_numbered("numbered1", chips[:1])
for i, c in enumerate(chips):
    rs.write(os.path.join(folder("position4"), "GAME.U%d" % rs.POSITIONS[i]), c)
for i, c in enumerate(chips[:3]):
    rs.write(os.path.join(folder("position3"), "game.u%d" % rs.POSITIONS[i]), c)
for k in range(2):
    rs.write(os.path.join(folder("merged"), "game.bi%d" % (k + 1)), image[k * rs.BANK:(k + 1) * rs.BANK])
rs.write(os.path.join(folder("oddlength"), "game.000"), bytes(1000))
write_numbered("shortchip", chips[:1] + [chips[1][:1000]])

numbered = [("game.%03d" % i, c) for i, c in enumerate(chips)]
position = [("game.u%d" % rs.POSITIONS[i], c) for i, c in enumerate(chips)]
write_zip("zip", numbered)
write_zip("zipstored", numbered, zipfile.ZIP_STORED)
write_zip("zipposition", position)
# Both kinds present: the numbered members win; the position members hold other data.
write_zip("zipboth", [(n, extra_chip) for n, _ in position] + numbered)
# An archive made on macOS: the Finder's AppleDouble sidecars (4096 bytes each, the file's
# resource fork and attributes) sit in a __MACOSX folder, here before the chips they belong to;
# other tools leave them beside the files as ._NAME.
appledouble = (b"\x00\x05\x16\x07" + b"\x00\x02\x00\x00" + b"Mac OS X        ").ljust(4096, b"\x00")
write_zip("zipmacos", [("__MACOSX/game/._game.%03d" % i, appledouble) for i in range(4)] +
          [("game/game.%03d" % i, c) for i, c in enumerate(chips)])
write_zip("zipdotunderscore", [("._game.%03d" % i, appledouble) for i in range(4)] +
          [("game.%03d" % i, c) for i, c in enumerate(chips)])
write_zip("zipnochips", [("readme.txt", b"hello")])
write_zip("zipsmallmember", [("game.000", bytes(1000))])

good = open(os.path.join(out, "zip", "game.zip"), "rb").read()
rs.write(os.path.join(folder("ziptruncated"), "game.zip"), good[: len(good) // 2])
corrupt = bytearray(good)
first_data = 30 + struct.unpack_from("<H", corrupt, 26)[0] + struct.unpack_from("<H", corrupt, 28)[0]
corrupt[first_data + 5000] ^= 0xFF
rs.write(os.path.join(folder("zipcorrupt"), "game.zip"), bytes(corrupt))
# A local header whose name length runs past the end of the archive.
rs.write(os.path.join(folder("zipbadheader"), "game.zip"), b"PK\x03\x04" + bytes(22) + b"\xff\xff\x00\x00" + b"x" * 10)
open(os.path.join(out, "stamp"), "w").close()
