#!/usr/bin/env python3
"""Writes the sound benchmark's MIDI passage: 60 seconds of 16 notes at once over four General MIDI
programs (piano, nylon guitar, brass, organ: one sample zone per note in the packaged bank, so 16
voices), chords moving every half second."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from sound_writers import midi_file, note

events = []
programs = [0, 24, 61, 16]
for ch, prog in enumerate(programs):
    events.append((0, 0xC0 | ch, (prog,)))
beat = 480  # 120 quarter notes a minute: a beat is half a second
chords = [[48, 52, 55, 60], [45, 48, 52, 57], [41, 45, 48, 53], [43, 47, 50, 55]]
for b in range(120):
    chord = chords[(b // 2) % 4]
    for ch in range(4):
        for k in chord:
            events += note(b * beat, beat, k + 12 * (ch % 2), 90, ch)
with open(sys.argv[1], "wb") as fh:
    fh.write(midi_file([events]))
