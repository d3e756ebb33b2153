#!/usr/bin/env python3
"""Seed corpus of the LZW harness: code streams from the resource packer, two size bytes first."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ovxpack  # noqa: E402

out = sys.argv[1]
rng = random.Random(3)
for i, (w, h, k) in enumerate([(1, 1, 2), (16, 16, 4), (200, 30, 256), (64, 64, 2)]):
    pixels = bytes(rng.randrange(k) for _ in range(w * h))
    with open(os.path.join(out, "stream%d" % i), "wb") as fh:
        fh.write(bytes([w - 1, h - 1]) + ovxpack.lzw_encode(pixels))
