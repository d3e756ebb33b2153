#!/usr/bin/env python3
"""Seed corpus of the system-call sequences harness: eight calls (row index into the harness's row
list, device index for the device rows, then R4-R7 as mode byte + value), then the region's bytes
(words below the region's size that are multiples of 4 become pointers into it)."""
import os
import struct
import sys

from guest_words import num, ptr, word

out = sys.argv[1]
ROWS = [6, 9, 10, 11, 12, 13, 14, 15, 21, 26, 29, 30, 42, 53, 55, 56, 63, 65, 66, 70,
        71, 73, 77, 79, 80, 82, 83, 84, 88, 89, 90, 91, 92, 93, 94, 95, 100, 119, 120, 121,
        122, 126, 194, 214, 215, 248, 250, 257, 266]
DEVICES = {"spi": 0, "keys": 1, "lamps": 2, "power": 3, "eeprom": 4, "dsd": 5, "hopper": 6, "sram": 7,
           "rtc": 8, "comms": 9, "coin": 10, "touch": 11, "printer": 12}


def call(row, device="power", r4=num(0), r5=num(0), r6=num(0), r7=num(0)):
    return bytes([ROWS.index(row), DEVICES[device]]) + r4 + r5 + r6 + r7


def control(device, code, a=num(0), b=num(0)):
    return call(94, device, num(0), num(code) if code < 256 else word(code), a, b)


nothing = call(55)
# A forged handler table at offset 64: {slots pointer (offset 128), count 16}; slots hold junk.
forged = bytes(64) + struct.pack("<QI", 128, 16) + bytes(52) + struct.pack("<Q", 0x41414141) * 16
seeds = {
    "forged_tables": control("power", 0, ptr(64)) + control("hopper", 8, ptr(64)) + control("hopper", 0)
                     + control("coin", 1009, ptr(64)) + control("keys", 0, ptr(64)) + control("dsd", 5, ptr(64))
                     + control("touch", 2, ptr(64)) + nothing + forged,
    "small_integer_tables": control("power", 0, num(5)) + control("hopper", 8, num(9)) + control("coin", 1009, num(1))
                            + control("hopper", 0) + nothing * 4,
    "panel_records": control("lamps", 6, num(4), num(3)) + control("lamps", 9, ptr(0)) + control("lamps", 10, ptr(16))
                     + control("lamps", 7, ptr(8), ptr(12)) + control("lamps", 7, num(3), num(4)) + nothing * 3
                     + struct.pack("<iiiii", 1, 1, 1, 3, 0),
    "strings_and_memory": call(9, r4=ptr(0)) + call(15, r4=ptr(16), r5=ptr(0), r6=num(40)) + call(29) + call(29)
                          + call(79, r4=word(0x7FFFFFF0)) + call(82, r4=word(0x7FFFFFFF), r5=word(0x7FFFFFFF))
                          + call(122, r4=ptr(100), r5=num(0x41), r6=num(200)) + nothing + b"hello\0",
    "gos_targets": call(100) + call(100) + call(26, r4=ptr(0), r5=num(1)) + call(21) + nothing * 4
                   + bytes(2048) + struct.pack("<I", 0x10000 + 12 * 100) * 4,
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
