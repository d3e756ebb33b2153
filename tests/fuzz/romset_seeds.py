#!/usr/bin/env python3
"""Seed corpus of the ROM-set harness: set descriptions (see romset_fuzz.cpp), one to three sets each.

Byte 0 bit 0: heap fallback. Each set: head (kind = head % 3: numbered, position, merged; bit 3 upper-
case names; bit 4 pick a missing file), file count, then one length class per file (5-7: exact)."""
import os
import sys

out = sys.argv[1]
EXACT = 7
# Small sets: every chip read and merged costs time in the sanitizer builds that replay these.
seeds = {
    "numbered_two": [0, 0, 2, EXACT, EXACT],
    "grow_in_fallback": [1, 0, 2, EXACT, EXACT, 0, 4] + [EXACT] * 4,
    "position_pair": [0, 1, 2, EXACT, EXACT],
    "position_upper_three": [0, 9, 3, EXACT, EXACT, EXACT],
    "merged_one_fallback": [1, 2, 1, EXACT],
    "short_chip_then_good": [1, 0, 2, EXACT, 0, 0, 2, EXACT, EXACT],
    "numbered_fifteen": [0, 0, 15] + [EXACT] * 15,
    "missing_file": [0, 16, 0],
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(body))
