"""The seed form of guest_word (fuzz_input.h): a mode byte and its value."""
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
