#!/usr/bin/env python3
"""Seed corpus of the system-call sequences harness: eight calls (row index into the harness's row
list, device index for the device rows or platform function for the gos row, then R4-R7 as mode
byte + value), then the region's bytes (words below the region's size that are multiples of 4 become
pointers into it)."""
import os
import struct
import sys

from guest_words import entry, num, ptr, ram, rom, word

out = sys.argv[1]
ROWS = [6, 9, 10, 11, 12, 13, 14, 15, 21, 26, 29, 30, 42, 53, 55, 56, 63, 65, 66, 70,
        71, 73, 77, 79, 80, 82, 83, 84, 88, 89, 90, 91, 92, 93, 94, 95, 100, 119, 120, 121,
        122, 126, 194, 214, 215, 248, 250, 257, 266]
DEVICES = {"spi": 0, "keys": 1, "lamps": 2, "power": 3, "eeprom": 4, "dsd": 5, "hopper": 6, "sram": 7,
           "rtc": 8, "comms": 9, "coin": 10, "touch": 11, "printer": 12}
GOS_TARGETS = {"sys_next_sequence": 0, "pcw_lamp_on": 1, "pcw_lamp_off": 2}
REGION_STACK = 0xF0  # the gos row on the words the region holds at the stack
RAM_SIZE = 0x100000


def call(row, device="power", r4=num(0), r5=num(0), r6=num(0), r7=num(0)):
    which = device if isinstance(device, int) else DEVICES[device]
    return bytes([ROWS.index(row), which]) + r4 + r5 + r6 + r7


def gos(target, a=num(0), b=num(0), c=num(0)):
    """gos(target, a, b, c): one of the platform functions, its words on the stack."""
    return call(100, GOS_TARGETS[target], num(0), a, b, c)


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
    "gos_targets": call(100, REGION_STACK) + call(100, REGION_STACK) + call(26, r4=ptr(0), r5=num(1)) + call(21) + nothing * 4
                   + bytes(2048) + struct.pack("<I", 0x10000 + 12 * 100) * 4,
    "gos_platform_functions": gos("sys_next_sequence") + gos("pcw_lamp_on", num(3), num(7))
                              + gos("pcw_lamp_off", num(3), num(7)) + gos("pcw_lamp_on", word(0xFFFFFFFF), word(0x80000000))
                              + gos("pcw_lamp_off", num(255), num(255)) + gos("pcw_lamp_on", ptr(0), rom(0))
                              + gos("sys_next_sequence", entry(0)) + call(100, REGION_STACK),
    "rom_and_ram_pointers": call(9, r4=rom(0)) + call(122, r4=ram(RAM_SIZE - 64), r5=num(0x41), r6=num(200))
                            + call(121, r4=rom(16), r5=ram(0), r6=num(255)) + call(214, r4=ram(RAM_SIZE - 8), r5=rom(0))
                            + control("lamps", 9, rom(0)) + control("sram", 1, ram(RAM_SIZE - 4))
                            + call(15, r4=ram(0), r5=rom(0), r6=word(0x80000000)) + call(26, r4=rom(0), r5=num(1)),
    "peripheral_drivers": control("hopper", 0) + control("hopper", 6) + control("coin", 1) + control("coin", 2)
                          + control("printer", 17) + control("printer", 4, num(1)) + control("touch", 4, ptr(0))
                          + control("touch", 3, num(0), num(5)),
    "tables_taken_away": control("hopper", 10) + control("touch", 0) + control("touch", 1)
                         + control("coin", 1009, entry(3)) + control("power", 0, entry(0)) + control("touch", 2, ram(0))
                         + control("hopper", 8, rom(0)) + nothing,
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
