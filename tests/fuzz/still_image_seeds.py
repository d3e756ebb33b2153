#!/usr/bin/env python3
"""Seed corpus of the still-image harness: small PNG and JPEG files from ImageMagick, each behind a
byte that picks the decoder (0 PNG, 1 JPEG)."""
import os
import subprocess
import sys
import tempfile

out = sys.argv[1]
IMAGES = [
    ("rgb.png", 0, ["-size", "9x7", "gradient:red-blue"]),
    ("rgba.png", 0, ["-size", "9x7", "gradient:red-none", "PNG32:"]),
    ("palette.png", 0, ["-seed", "1", "-size", "9x7", "plasma:fractal", "PNG8:"]),
    ("grey16.png", 0, ["-size", "9x7", "gradient:", "-depth", "16", "PNG48:"]),
    ("grey1.png", 0, ["-size", "9x7", "pattern:checkerboard", "-monochrome"]),
    ("interlaced.png", 0, ["-size", "9x7", "gradient:", "-interlace", "PNG"]),
    ("baseline.jpg", 1, ["-size", "17x9", "gradient:green-yellow", "-quality", "70"]),
    ("progressive.jpg", 1, ["-size", "17x9", "gradient:green-yellow", "-interlace", "Plane"]),
    ("grey.jpg", 1, ["-size", "17x9", "gradient:", "-colorspace", "Gray"]),
]
with tempfile.TemporaryDirectory() as tmp:
    for name, kind, args in IMAGES:
        path = os.path.join(tmp, name)
        *options, last = args
        if last.endswith(":") and last[:-1].isupper():
            command = ["convert", *options, last + path]
        else:
            command = ["convert", *args, path]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path, "rb") as fh:
            data = fh.read()
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(bytes([kind]) + data)
