#!/usr/bin/env python3
"""Seed corpus of the WAV harness: short PCM and IMA ADPCM files, and near misses."""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from sound_writers import chunk, wav_pcm16

out = sys.argv[1]


def write(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)


tone = [(i * 997) % 20000 - 10000 for i in range(300)]
write("pcm", wav_pcm16(tone, 21484))
write("pcm_44100", wav_pcm16(tone, 44100))
# IMA ADPCM: two 36-byte blocks of 65 samples each.
fmt = struct.pack("<HHIIHHHH", 17, 1, 22050, 11025, 36, 4, 2, 65)
blocks = b"".join(struct.pack("<hBB", 1000 * b, 20, 0) + bytes((b * 37 + i * 11) & 0xFF for i in range(32))
                  for b in range(2))
body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"fact", struct.pack("<I", 130)) + chunk(b"data", blocks)
write("adpcm", b"RIFF" + struct.pack("<I", len(body)) + body)
write("adpcm_short_block", b"RIFF" + struct.pack("<I", len(body)) + body[:-20])
write("stereo", wav_pcm16(tone, 21484).replace(struct.pack("<HH", 1, 1), struct.pack("<HH", 1, 2), 1))
# Chunks between the format and the data, as tools write them: a LIST of odd length (padded), an
# unknown chunk, and for IMA ADPCM a LIST after the fact chunk; one whose LIST runs past the end.
info = chunk(b"LIST", b"INFO" + b"ICMT" + struct.pack("<I", 5) + b"tone!") + chunk(b"zv5x", b"\1\2\3")
pcm = wav_pcm16(tone, 21484)
listed = pcm[8:36] + info + pcm[36:]
write("pcm_list", b"RIFF" + struct.pack("<I", len(listed)) + listed)
write("pcm_list_past_end", b"RIFF" + struct.pack("<I", len(listed)) + listed[:32] + struct.pack("<I", 0xFFFFFF00) +
      listed[36:])
body = (b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"fact", struct.pack("<I", 130)) + info + chunk(b"data", blocks))
write("adpcm_list", b"RIFF" + struct.pack("<I", len(body)) + body)
# ffmpeg's own layout of the same, with its metadata LIST, where ffmpeg is installed.
ffmpeg = shutil.which("ffmpeg")
if ffmpeg:
    for name, codec in (("pcm_list_ffmpeg", "pcm_s16le"), ("adpcm_list_ffmpeg", "adpcm_ima_wav")):
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-i", os.path.join(out, "pcm"), "-metadata",
                        "title=seed", "-c:a", codec, "-f", "wav", os.path.join(out, name)], check=True)
