#!/usr/bin/env python3
"""Seed corpus of the device-rows harness: four calls (row index 0-6 for gos_open..gos_close, device
index 0-4 for static RAM, EEPROM, clock, comms, power-fail, then R5-R7 as mode byte + value), then
the region's bytes (static-RAM block records: first word, offset of the words in the region, count)."""
import os
import struct
import sys

from guest_words import num, ptr, word

out = sys.argv[1]
OPEN, READ, WRITE, PUTC, GETC, CONTROL, CLOSE = range(7)
SRAM, EEPROM, RTC, COMMS, POWER = range(5)


def call(row, device, r5, r6, r7=num(0)):
    return bytes([row, device]) + r5 + r6 + r7


def block(first, words_offset, count):
    # The words field is an offset into the region (the harness adds the region's address).
    return struct.pack("<iIi", first, words_offset, count)


nothing = call(GETC, POWER, num(0), num(0))
seeds = {
    "sram_words": call(READ, SRAM, num(5), ptr(64)) + call(WRITE, SRAM, num(5), word(0x1234)) + nothing * 2,
    "sram_block_read": call(CONTROL, SRAM, num(0), ptr(0)) + nothing * 3 + block(100, 64, 4),
    "sram_block_past_end": call(CONTROL, SRAM, num(0), ptr(0)) + call(CONTROL, SRAM, num(1), ptr(0)) + nothing * 2
                           + block(0x7FFFFFFF, 64, 2),
    "sram_negative_first": call(CONTROL, SRAM, num(2), ptr(0)) + nothing * 3 + block(-3, 64, 8),
    "sram_three_way_misaligned": call(CONTROL, SRAM, num(6), ptr(12)) + nothing * 3 + block(0, 0, 0) + block(7, 65, 3),
    "eeprom_read_odd_length": call(READ, EEPROM, ptr(16), num(7)) + call(READ, EEPROM, ptr(17), num(200)) + nothing * 2,
    "eeprom_write_too_long": call(WRITE, EEPROM, ptr(0), word(0x10000)) + nothing * 3,
    "rtc_records": call(READ, RTC, ptr(3), num(0)) + call(WRITE, RTC, ptr(0), num(0))
                   + call(CONTROL, RTC, num(0), ptr(2)) + call(CONTROL, RTC, num(2), ptr(5)),
    "comms_control": call(CONTROL, COMMS, num(1), ptr(4095)) + call(READ, COMMS, ptr(0), num(8)) + nothing * 2,
    "unknown_device": call(CONTROL, 0xFF, num(1), word(0xDEADBEEF)) + call(OPEN, 0xF3, num(0), num(0)) + nothing * 2,
}
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)
