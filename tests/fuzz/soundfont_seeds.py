#!/usr/bin/env python3
"""Seed corpus of the SoundFont harness: small banks with key and velocity ranges, global zones,
loops, envelopes, offsets and tuning."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from sound_writers import periodic_sample, soundfont

out = sys.argv[1]


def write(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)


data, loop = periodic_sample(16, 8, loop_periods=2)
samples = [dict(name=b"a", data=data, rate=22050, root=60, correction=5, loop=loop),
           dict(name=b"b", data=data[:40], rate=44100, root=72)]
instruments = [
    dict(name=b"one", zones=[[("attackVolEnv", -3000), ("releaseVolEnv", -2000)],
                             [("keyRange", (0, 64)), ("sampleModes", 1), ("sampleID", 0)],
                             [("keyRange", (65, 127)), ("velRange", (0, 100)), ("sampleModes", 3), ("sampleID", 1)]]),
    dict(name=b"two", zones=[[("modEnvToPitch", 200), ("sustainModEnv", 300), ("decayModEnv", -1000),
                              ("startAddrsOffset", 3), ("endAddrsOffset", -2), ("coarseTune", 2), ("fineTune", -20),
                              ("overridingRootKey", 64), ("sustainVolEnv", 300), ("sampleID", 0)]]),
]
presets = [dict(name=b"p0", bank=0, program=0, zones=[[("initialAttenuation", 20)], [("instrument", 0)]]),
           dict(name=b"p1", bank=0, program=1, zones=[[("keyRange", (40, 90)), ("instrument", 1)]]),
           dict(name=b"drums", bank=128, program=0, zones=[[("instrument", 1)]])]
write("bank", soundfont(samples, instruments, presets))
write("bank_one_preset", soundfont(samples[:1], instruments[:1], presets[:1]))
