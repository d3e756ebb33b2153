#!/usr/bin/env python3
"""Seed corpus of the static-RAM harness: flags (bit 0: a machine as set up), a game log descriptor
(area, index word, first record, record words, record count), meter, record number, game-log
request, then (word, value) patches of the image."""
import os
import struct
import sys

out = sys.argv[1]


def seed(flags, descriptor, meter, n, request, patches=()):
    body = struct.pack("<I", flags) + struct.pack("<5I", *[v & 0xFFFFFFFF for v in descriptor])
    body += struct.pack("<3I", meter & 0xFFFFFFFF, n & 0xFFFFFFFF, request & 0xFFFFFFFF)
    for word, value in patches:
        body += struct.pack("<2I", word, value & 0xFFFFFFFF)
    return body


jackpot = (121498, 121498, 121499, 3, 100)
seeds = {
    "prepared_jackpot_log": seed(1, jackpot, 0, 0, 0),
    "blank_machine": seed(0, jackpot, 5, 1, 0),
    "descriptor_past_end": seed(1, (0, 0x1FFFF, 0x1FFF0, 16, 100), 120001, 99, 3),
    "negative_fields": seed(1, (-1, -1, -1, 5, -1), -1, -1, 2),
    "huge_count": seed(1, (0, 10, 11, 2, 0x7FFFFFFF), 0x0F000000, 0x7FFFFFFF, 4),
    "bad_index_word": seed(1, jackpot, 3, 2, 0, [(121498, 0xFFFFFFFF), (20393, 0x80000000)]),
    "game_log_select": seed(1, jackpot, 28, 3, 2, [(20393, 3), (588, 7)]),
    "broken_signature": seed(1, jackpot, 0, 0, 0, [(391, 5), (20392, 77)]),
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
