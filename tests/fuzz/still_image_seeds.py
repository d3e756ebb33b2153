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

# Pictures that cost far more than their size (tests/ovx_media/hostile_media.py): 250 text chunks
# that inflate to 2 GB, before and after the image data, and a progressive JPEG of 256 x 256 pixels
# with 10,000 scans that carry no data.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ovx_media"))
import hostile_media  # noqa: E402

for where in ("before", "after"):
    with open(os.path.join(out, "text_%s_idat.png" % where), "wb") as fh:
        fh.write(bytes([0]) + hostile_media.png_with_text(where))
with open(os.path.join(out, "empty_scans.jpg"), "wb") as fh:
    fh.write(bytes([1]) + hostile_media.with_empty_scans(hostile_media.progressive_jpeg(256), 10000))
