#!/usr/bin/env python3
"""Seed corpus of the MPEG-1 decoder harness: small ffmpeg streams of each picture structure."""
import os
import subprocess
import sys

out = sys.argv[1]
source = "testsrc2=size={size}:rate=25,scroll=h=0.02:v=0.01"
streams = [
    ("ibbp", "48x32", ["-g", "6", "-bf", "2", "-q:v", "6"]),
    ("ip_odd", "34x18", ["-g", "4", "-bf", "0", "-q:v", "4"]),
    ("intra", "32x32", ["-g", "1", "-q:v", "2"]),
    ("matrix", "32x16", ["-g", "5", "-bf", "1", "-intra_matrix", ",".join(["20"] * 64)]),
]
for name, size, options in streams:
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    source.format(size=size), "-frames:v", "6", "-c:v", "mpeg1video", *options,
                    "-f", "mpeg1video", os.path.join(out, name + ".mpg")], check=True)
