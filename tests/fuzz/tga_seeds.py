#!/usr/bin/env python3
"""Seed corpus of the TGA harness: small files of each kind the reader takes (true colour of 24 and
32 bits and 8-bit grey, stored and run-length, rows from the bottom and from the top, with an
identification field and a skipped colour map), written here by hand."""
import os
import random
import struct
import sys


def rle(pixels, bpp):
    """Run-length packets: runs of equal pixels as repeats, the rest as raw packets of up to 128."""
    out, i = bytearray(), 0
    px = [pixels[k:k + bpp] for k in range(0, len(pixels), bpp)]
    while i < len(px):
        run = 1
        while i + run < len(px) and run < 128 and px[i + run] == px[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + px[i]
            i += run
            continue
        start = i
        while i < len(px) and i - start < 128 and (i + 1 >= len(px) or px[i + 1] != px[i]):
            i += 1
        out += bytes([i - start - 1]) + b"".join(px[start:i])
    return bytes(out)


def tga(w, h, bpp, grey, packed, top, ident=b"", colour_map=b""):
    kind = (3 if grey else 2) + (8 if packed else 0)
    rng = random.Random(w * 31 + h)
    pixels = bytes(rng.choice((0, 255, rng.randrange(256))) for _ in range(w * h * bpp))
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 1 if colour_map else 0, kind, 0, len(colour_map) // 3,
                       24 if colour_map else 0, 0, 0, w, h, bpp * 8, (0x20 if top else 0) | (8 if bpp == 4 else 0))
    return head + ident + colour_map + (rle(pixels, bpp) if packed else pixels)


out = sys.argv[1]
files = {
    "rgb_bottom": tga(5, 4, 3, False, False, False),
    "rgb_top_rle": tga(9, 3, 3, False, True, True),
    "rgba_top": tga(4, 4, 4, False, False, True, ident=b"seed"),
    "rgba_rle": tga(7, 5, 4, False, True, False),
    "grey": tga(6, 2, 1, True, False, False),
    "grey_rle": tga(3, 8, 1, True, True, True),
    "rgb_with_map": tga(2, 2, 3, False, False, False, colour_map=bytes(12)),
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
