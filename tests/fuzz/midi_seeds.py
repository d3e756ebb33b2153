#!/usr/bin/env python3
"""Seed corpus of the MIDI harness: notes, running status, tempo changes, controllers, programs,
meta and system events."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from sound_writers import midi_file, note, tempo_event

out = sys.argv[1]


def write(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)


ev = [(0, 0xC0, (0,)), (0, 0xB0, (7, 100))] + note(0, 96, 60) + note(48, 96, 64, 90, off_as_zero_velocity=False)
ev += note(96, 48, 36, 100, 9) + [(100, 0xE0, (0, 64)), (120, 0xD0, (30,)), (130, 0xA0, (60, 10))]
write("notes", midi_file([ev], division=96))
write("notes_no_running", midi_file([ev], division=96, running_status=False))
write("tempo", midi_file([[tempo_event(0, 300000), tempo_event(96, 900000), (10, 0xFF, 0x01, b"text")],
                          note(0, 200, 67) + [(20, 0xF0, (3, 1, 2, 0xF7))]], division=96))
write("format2", midi_file([note(0, 10, 60), note(5, 10, 61), note(0, 1, 62)], division=24, fmt=2))
