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

# Every frame a progressive JPEG of 1024 x 1024 pixels with 10,000 scans that carry no data
# (tests/ovx_media/hostile_media.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ovx_media"))
import hostile_media  # noqa: E402

scans = hostile_media.with_empty_scans(hostile_media.progressive_jpeg(), 10000)
with open(os.path.join(out, "empty_scans.avi"), "wb") as fh:
    fh.write(hostile_media.mjpeg_avi([scans] * 3, os.path.join(out, "scratch.avi")))
os.remove(os.path.join(out, "scratch.avi"))
