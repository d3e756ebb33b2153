#!/usr/bin/env python3
"""Seed corpus of the bridge-rows harness: row selector, R4-R7 (mode byte + value), R15 offset, eight
stack words (mode byte + value), four float registers, then the region's text (strings, formats)."""
import os
import struct
import sys

from guest_words import num, ptr, word

out = sys.argv[1]
ROWS = [6, 9, 10, 11, 12, 13, 14, 15, 21, 26, 29, 30, 42, 53, 55, 56, 119, 120, 121, 122, 126, 194, 214, 215,
        248, 250, 257, 266]


def selector_for(row, jsr=True):
    # The smallest selector naming the row with the wanted jsr/jmp bit.
    for s in range(0xE0):
        if ROWS[s % len(ROWS)] == row and (s & 1) == (1 if jsr else 0):
            return s
    raise ValueError(row)


def make(row, regs, stack, text, r15=0, jsr=True):
    body = bytes([selector_for(row, jsr)]) + b"".join(regs) + bytes([r15])
    body += b"".join(stack + [num(0)] * (8 - len(stack)))
    return body + bytes(16) + text


seeds = {
    "strlen": make(9, [ptr(0), num(0), num(0), num(0)], [], b"hello\0"),
    "strcmp": make(13, [ptr(0), ptr(6), num(0), num(0)], [], b"hello\0help\0"),
    "memmove_overlap": make(15, [ptr(2), ptr(0), num(16), num(0)], [], b"0123456789abcdefghij"),
    "sprintf_misaligned_stack": make(126, [ptr(64), num(0), num(0), num(0)], [ptr(0), word(42), ptr(10)],
                                     b"%d:%s\0\0\0\0\0\0reel\0", r15=1, jsr=False),
    "sscanf_misaligned_targets": make(30, [ptr(0), num(0), num(0), num(0)],
                                      [ptr(20), ptr(101), ptr(203), ptr(305), ptr(407)],
                                      b"-5 7 2.5 99\0" + bytes(8) + b"%d %hd %lf %lld\0", r15=3),
    "printf_doubles": make(120, [num(0)] * 4, [ptr(0), word(0), word(0x40090000), word(7)], b"%f %d\0"),
    "strncpy_end": make(215, [ptr(4000), ptr(0), num(200), num(0)], [], b"abc\0"),
    "audit_time": make(266, [ptr(100), ptr(3), num(0), num(0)], [], bytes(8)),
    "find_interface": make(26, [ptr(0), num(1), num(0), num(0)], [], b"3d.api\0"),
    "memset_bad_pointer": make(122, [word(0x10), num(0x5A), num(64), num(0)], [], b""),
}
# Math entries (selector 0xE0 and above: entry selector % 20) storing through a misaligned pointer:
# frexp (entry 0) and modf (entry 2), the float argument in FR4 and the pointer in R4.
for name, selector, pointer, x in (("math_frexp", 0xF0, 5, 8.0), ("math_modf", 0xF2, 7, -2.5)):
    seeds[name] = bytes([selector]) + ptr(pointer) + num(0) * 3 + bytes([0]) + num(0) * 8 + struct.pack("<4f", x, 0, 0, 0)
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
