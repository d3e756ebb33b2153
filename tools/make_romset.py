#!/usr/bin/env python3
"""Writes ROM sets of every kind the host loads, from one merged game image.

The chip layout is the inverse of the loader's merge: in bank k (8 MiB of the image), 32-bit word j
holds 16-bit word j of chip 2k in its low half and of chip 2k+1 in its high half.

    make_romset.py IMAGE OUTDIR NAME [--pad] [--numbered] [--position] [--merged] [--zip] [--zip-stored]

--pad fills a smaller image (a game's linked code) with zeros up to the next 8 MiB.

Without IMAGE (given as '-') a 16 MiB test image is made: word j of the image holds j ^ 0x5A5A0000.
"""
import argparse
import os
import struct
import sys
import zipfile

CHIP = 0x400000
BANK = 2 * CHIP
POSITIONS = [86, 73, 85, 72, 84, 71]


def test_image(size=4 * CHIP):
    words = size // 4
    return struct.pack("<%dI" % words, *((j ^ 0x5A5A0000) for j in range(words)))


def split_chips(image):
    if len(image) % BANK:
        raise SystemExit("image size must be a multiple of 8 MiB")
    chips = []
    for k in range(len(image) // BANK):
        bank = image[k * BANK:(k + 1) * BANK]
        low = bytearray(CHIP)
        high = bytearray(CHIP)
        low[0::2] = bank[0::4]
        low[1::2] = bank[1::4]
        high[0::2] = bank[2::4]
        high[1::2] = bank[3::4]
        chips += [bytes(low), bytes(high)]
    return chips


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("outdir")
    ap.add_argument("name")
    ap.add_argument("--pad", action="store_true", help="zero-fill the image to a multiple of 8 MiB")
    ap.add_argument("--numbered", action="store_true")
    ap.add_argument("--position", action="store_true")
    ap.add_argument("--merged", action="store_true")
    ap.add_argument("--zip", action="store_true")
    ap.add_argument("--zip-stored", action="store_true")
    ap.add_argument("--chips", type=int, default=0, help="write only the first N chips")
    ap.add_argument("--extra-member", action="append", default=[], help="NAME=SIZE: an extra zip member")
    a = ap.parse_args()

    image = test_image() if a.image == "-" else open(a.image, "rb").read()
    if a.pad and (len(image) % BANK or not image):
        image += bytes(BANK - len(image) % BANK)
    chips = split_chips(image)
    if a.chips:
        chips = (chips + [bytes([0xEE]) * CHIP] * a.chips)[:a.chips]
    os.makedirs(a.outdir, exist_ok=True)
    base = os.path.join(a.outdir, a.name)
    if a.numbered:
        for i, c in enumerate(chips):
            write("%s.0%02d" % (base, i), c)
    if a.position:
        for i, c in enumerate(chips):
            write("%s.u%d" % (base, POSITIONS[i]), c)
    if a.merged:
        for k in range(len(image) // BANK):
            write("%s.bi%d" % (base, k + 1), image[k * BANK:(k + 1) * BANK])
    if a.zip or a.zip_stored:
        method = zipfile.ZIP_STORED if a.zip_stored else zipfile.ZIP_DEFLATED
        with zipfile.ZipFile(base + ".zip", "w", method) as z:
            for i, c in enumerate(chips):
                z.writestr("%s.%03d" % (a.name, i), c)
            for extra in a.extra_member:
                name, size = extra.split("=")
                z.writestr(name, bytes(int(size)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
