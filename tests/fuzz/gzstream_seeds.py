#!/usr/bin/env python3
"""Seed corpus of the gzip harness: members with each header field, a chunk-size byte first."""
import gzip
import os
import struct
import sys
import zlib

out = sys.argv[1]
payload = bytes(range(256)) * 20 + b"text " * 100
raw = zlib.compressobj(6, zlib.DEFLATED, -15)
body = raw.compress(payload) + raw.flush()
seeds = {
    "plain": gzip.compress(payload, mtime=0),
    "empty": gzip.compress(b"", mtime=0),
    "fields": bytes([31, 139, 8, 0x1e]) + bytes(6) + struct.pack("<H", 5) + b"extra" + b"name\0comment\0\x00\x00" + body,
    "stored": bytes([31, 139, 8, 0]) + bytes(6) + zlib.compress(payload, 0)[2:-4],
}
for name, data in seeds.items():
    for chunk in (0, 40):
        with open(os.path.join(out, "%s_%d" % (name, chunk)), "wb") as fh:
            fh.write(bytes([chunk]) + data)
