#!/usr/bin/env python3
"""Seed corpus of the ROM file system harness: small images with a directory of a few files."""
import os
import struct
import sys

out = sys.argv[1]
AREA, DIRECTORY = 0x40, 0x20  # the area and the directory's offset from it


def image(names, count=None, magic=b"ZV5ROMF", size=None):
    header = AREA + DIRECTORY
    body = bytearray(header + 128 + 120 * len(names) + 64)
    struct.pack_into("<I", body, 0x30, 0x08000000 + AREA)
    struct.pack_into("<I", body, AREA + 0x10, DIRECTORY)
    body[header:header + len(magic)] = magic
    struct.pack_into("<I", body, header + 16, len(names) if count is None else count)
    for i, n in enumerate(names):
        entry = header + 128 + 120 * i
        struct.pack_into("<I", body, entry, 128 + 120 * len(names) + 8 * i)
        body[entry + 8:entry + 8 + len(n)] = n
    return bytes(body[:size] if size else body)


cases = {
    "two_files": (b"zv5.ovx", image([b"zv5.ovx", b"market.ovx"])),
    "case": (b"ZV5.OVX", image([b"zv5.ovx"])),
    "count_too_large": (b"x.bin", image([b"a.bin"], count=0xFFFFFFFF)),
    "bad_magic": (b"zv5.ovx", image([b"zv5.ovx"], magic=b"XXXXXXX")),
    "cut_short": (b"zv5.ovx", image([b"zv5.ovx"], size=AREA + DIRECTORY + 100)),
    "empty": (b"", b""),
}
for name, (wanted, body) in cases.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([len(wanted)]) + wanted + body)
