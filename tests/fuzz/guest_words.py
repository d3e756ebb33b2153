"""The seed form of guest_word (bridge_fuzz.h): a mode byte and its value."""
import struct


def ptr(offset):
    """A pointer into the harness's region at `offset`."""
    return bytes([0, offset & 0xFF, offset >> 8])


def num(n):
    """A small number (0-255)."""
    return bytes([1, n])


def word(w):
    """Any word (the harness folds guest-heap values into the region's range)."""
    return bytes([3]) + struct.pack("<I", w & 0xFFFFFFFF)


def rom(offset):
    """A pointer into the game's ROM image at `offset` (taken modulo the loaded image's size)."""
    return bytes([4]) + struct.pack("<I", offset)[:3]


def ram(offset):
    """A pointer into the game's RAM window at `offset` (modulo its 1 MiB)."""
    return bytes([5]) + struct.pack("<I", offset)[:3]


def entry(i):
    """The address of native entry `i` (0-255), whether or not one is registered there."""
    return bytes([6, i])
