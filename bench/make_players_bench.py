#!/usr/bin/env python3
"""Writes the players benchmark's media into the folder given: a 640x480 FLIC movie of 30 frames
(a moving field over a still background, written by tools/flicpack.py, as .z5f and .flc) and a
640x480 JPEG and PNG still made by ImageMagick."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import flicpack  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
W, H, FRAMES = 640, 480, 30
background = bytes(((x // 8) ^ (y // 8)) & 63 for y in range(H) for x in range(W))
frames = []
for f in range(FRAMES):
    px = bytearray(background)
    for y in range(100 + f * 4, 260 + f * 4):
        row = y * W
        for x in range(200 + f * 6, 440 + f * 6):
            px[row + x] = 64 + ((x + y + f) >> 3) % 128
    frames.append({"pixels": px})
movie = {"width": W, "height": H, "fps": 25, "frames": frames,
         "palettes": [[[i, (i * 2) % 256, 255 - i] for i in range(256)]]}
ovx, flc, _ = flicpack.write_movie(movie)
for name, data in (("bench.z5f", ovx), ("bench.flc", flc)):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)
for name, extra in (("bench.jpg", ["-quality", "85"]), ("bench.png", [])):
    subprocess.run(["convert", "-seed", "3", "-size", "%dx%d" % (W, H), "plasma:fractal", *extra,
                    os.path.join(out, name)], check=True)
