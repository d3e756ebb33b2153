#!/usr/bin/env python3
"""Seed corpus of the host-frame harness: host conversations with good checksums for address 0."""
import os
import sys

LENGTHS = {0x5: 15, 0x6: 15, 0x7: 15, 0x8: 17, 0x9: 17, 0xA: 10, 0xB: 10, 0xC: 13, 0xD: 13, 0xE: 15}


def frame(t, body=b""):
    n = LENGTHS.get(t >> 4, 15)
    f = bytearray(n)
    f[0] = 2
    f[1] = t
    f[5:5 + len(body)] = body[: n - 7]
    x = 0
    for b in f[1:n - 2]:
        x ^= b
    f[n - 2] = x & 0x0F
    f[n - 1] = x & 0xF0
    return bytes(f)


def conversation(flags, frames):
    out = bytes([flags])
    for f in frames:
        out += bytes([len(f)]) + f
    return out


out = sys.argv[1]
seeds = {
    "transfer_in": conversation(1, [frame(0xA3, b"\x00\x25\x00"), frame(0xA4, b"\x00\x25\x00")]),
    "transfer_repeat": conversation(1, [frame(0xA1, b"\x00\x01\x00"), frame(0xA2, b"\x00\x01\x00"),
                                        frame(0xA2, b"\x00\x01\x00")]),
    "transfer_out": conversation(1, [frame(0xB3, b"\x00\x00\x50"), frame(0xB4, b"\x00\x00\x50")]),
    "host_values": conversation(0, [frame(0xE3, b"\x00\x00\x00\x12\x34\x56\x78\x90"),
                                    frame(0x8B, b"\x00" * 5 + b"\x99\x99\x99\x99\x99")]),
    "pwp": conversation(2, [frame(0x88), frame(0xC1, b"\x00\x00\x00\x00\x10\x00"), frame(0xC9, b"\x00\x00\x00\x00\x10\x00")]),
    "bad": conversation(1, [b"", b"\x02\x35", frame(0xA3, b"\xff\xff\xff"), b"\x02\xe1" + b"\x00" * 30]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)
