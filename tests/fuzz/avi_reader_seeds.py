#!/usr/bin/env python3
"""Seed corpus of the AVI reader harness: small motion-JPEG AVIs from ffmpeg."""
import os
import subprocess
import sys

out = sys.argv[1]
for name, size, options in [("colour", "32x24", ["-pix_fmt", "yuvj420p"]),
                            ("grey", "24x16", ["-pix_fmt", "gray"]),
                            ("odd", "18x10", ["-pix_fmt", "yuvj422p"])]:
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=10" % size, "-frames:v", "3", "-c:v", "mjpeg", *options,
                    "-f", "avi", os.path.join(out, name + ".avi")], check=True)
