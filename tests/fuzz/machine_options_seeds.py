#!/usr/bin/env python3
"""Seed corpus of the machine-options harness: flag byte (bit 0: stamp identity and CRC), then an
EEPROM image of up to 512 bytes holding the 224-byte options block."""
import os
import struct
import sys

out = sys.argv[1]
RECORD = 12


def block(**fields):
    b = bytearray(512)
    struct.pack_into("<i", b, RECORD + 120, 2)  # the current version
    offsets = {"hopper_limit": 24, "cents_per_token": 20, "version": 120, "language_code": 128,
               "split_amount": 140, "note_mask": 40}
    for name, value in fields.items():
        struct.pack_into("<i", b, RECORD + offsets[name], value)
    return b


def drivers(b, kinds):
    for offset, kind in zip(range(46, 52), kinds):
        b[RECORD + offset] = kind
    return b


seeds = {
    "blank": (0, bytearray(512)),
    "stamped_defaults": (1, block(hopper_limit=10000, cents_per_token=10, language_code=-1)),
    "stamped_odd_values": (1, block(hopper_limit=-1, cents_per_token=0x7FFFFFFF, language_code=0x7FFFFFFF,
                                    split_amount=-5)),
    "stamped_autodetect_drivers": (1, drivers(block(), [7, 7, 7, 7, 7, 7])),
    "stamped_wild_drivers": (1, drivers(block(), [255, 200, 8, 9, 100, 0])),
    "unstamped_noise": (0, bytearray(range(256)) * 2),
    "short": (1, bytearray(20)),
}
for name, (flag, body) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([flag]) + bytes(body))
