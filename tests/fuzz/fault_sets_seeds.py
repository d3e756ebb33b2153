#!/usr/bin/env python3
"""Seed corpus of the fault-set harness: eight words as a static RAM holds them (active 194, 195,
494, 495, then cleared 196, 197, 496, 497)."""
import os
import struct
import sys

out = sys.argv[1]
seeds = {
    "empty": [0] * 8,
    "door_open": [1 << 3, 0, 0, 0, 0, 0, 0, 0],
    "power_up_cleared": [0, 0, 0, 0, 0, 1 << 0, 0, 0],
    "fan_67": [0, 0, 1 << 3, 0, 0, 0, 1 << 3, 0],
    "all_ones": [0xFFFFFFFF] * 8,
    "past_table": [0, 0, 0xFFFFFFF0, 0xFFFFFFFF, 0, 0, 0xFFFFFFF0, 0xFFFFFFFF],
}
for name, words in seeds.items():
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(struct.pack("<8I", *words))
