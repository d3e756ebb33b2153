#!/usr/bin/env python3
"""Seed corpus of the ROM-database harness: small files with a table (records without chips, texts
with quotes and control characters), a bad table and a file cut inside a header. With the argument
"sparse" (before the folder), seeds of the harness of files on disk that claim more than they store."""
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


sparse = sys.argv[1] == "sparse"
out = sys.argv[-1]
seeds = {
    "one": table_file([header(1, b"One record")]),
    "two": table_file([header(1, b"First\t\"game\""), header(2, b"Second")]),
    "shared": table_file([header(3, b"Shared")], [0, 0, 0]),
    # One record listed 600 times: a small file that would keep 600 full headers.
    "repeated": table_file([header(4, b"Repeated")], [0] * 600),
    "overlapping": table_file([header(5, b"Overlapping"), header(6, b"x")], list(range(0, 600 * 100, 100))),
    "bad_offset": table_file([header(1, b"x")], [HEADER * 2]),
    "chips_missing": table_file([header(1, b"x", chips=-2)]),
    "cut": header(1, b"cut")[:5000] + struct.pack("<I", 1),
    "long_text": table_file([header(1, b"L" * 2000)]),
}
if sparse:
    # For the harness of files on disk: a claimed length in MiB, then what the file stores.
    seeds = {
        "no_table_200000_mib": struct.pack("<I", 200000) + header(1, b"Sparse"),
        "no_table_one_record": struct.pack("<I", 17) + header(1, b"One"),
        "table_in_a_large_file": struct.pack("<I", 64) + seeds["two"],
    }
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
