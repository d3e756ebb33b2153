#!/usr/bin/env python3
"""Seed corpus of the formatter harness: one file per format, with a few argument words."""
import os
import struct
import sys

out = sys.argv[1]
formats = [b"%d %u %x %X %o", b"%-8s|%08.3f|%+e", b"%lld %llx", b"%*.*s", b"%c%c%%", b"%5.2g %a", b"%p %n",
           b"%hhd %hd %ld %jd %zu", b"%#x %#o", b"text without conversions", b"%"]
words = struct.pack("<8I", 1, 0xFFFFFFFF, 0x12345678, 0x08000000, 3, 7, 0x40091EB8, 0x51EB851F)
for i, f in enumerate(formats):
    for dialect in (0, 1):
        with open(os.path.join(out, "fmt%02d_%d" % (i, dialect)), "wb") as fh:
            fh.write(bytes([64 << 1 | dialect]) + words + f)
