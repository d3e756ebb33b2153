#!/usr/bin/env python3
"""Seed corpus of the ROM-database harness: small files with a table (records without chips, texts
with quotes and control characters), a bad table and a file cut inside a header."""
import os
import struct
import sys

HEADER = 136468


def header(number, text, chips=0):
    h = struct.pack("<III", number, 0, 5001234)
    for t in (text, b"Title \"x\"", b"Here", b"Eng\x01", b"yes"):
        h += t[:1023].ljust(1024, b"\0")
    h += struct.pack("<i", chips) + bytes(260) + bytes(range(256)) * (131072 // 256)
    assert len(h) == HEADER
    return h


def table_file(records, offsets=None):
    body = b"".join(records)
    if offsets is None:
        offsets = [HEADER * k for k in range(len(records))]
    return body + struct.pack("<%dI" % len(offsets), *offsets) + struct.pack("<I", len(offsets))


out = sys.argv[1]
seeds = {
    "one": table_file([header(1, b"One record")]),
    "two": table_file([header(1, b"First\t\"game\""), header(2, b"Second")]),
    "shared": table_file([header(3, b"Shared")], [0, 0, 0]),
    "bad_offset": table_file([header(1, b"x")], [HEADER * 2]),
    "chips_missing": table_file([header(1, b"x", chips=-2)]),
    "cut": header(1, b"cut")[:5000] + struct.pack("<I", 1),
    "long_text": table_file([header(1, b"L" * 2000)]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
