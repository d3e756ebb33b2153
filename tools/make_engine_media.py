#!/usr/bin/env python3
"""Writes the 3D engine's own pictures as TGA files (32-bit, rows from the top) into OUTDIR, drawn
here: the lens flare's sprite, the specular highlight, the two glow clouds, and the pictures of
the effects (fire, smoke in 4 x 4 cells of 32 pixels, lightning, gold star, firework sparks).
A game's own image of the same base name takes their place.
Usage: make_engine_media.py OUTDIR"""
import math
import os
import random
import struct
import sys


def write_tga(path, w, h, pixel):
    """pixel(x, y) -> (r, g, b, a) floats 0..1; y = 0 is the top row."""
    out = bytearray(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28))
    for y in range(h):
        for x in range(w):
            r, g, b, a = (max(0, min(255, int(c * 255 + 0.5))) for c in pixel(x, y))
            out += bytes((b, g, r, a))
    with open(path, "wb") as f:
        f.write(out)


def glow(d, edge=1.0):
    """1 at the centre falling smoothly to 0 at distance `edge`."""
    t = max(0.0, 1.0 - d / edge)
    return t * t * (3 - 2 * t)


def noise(seed, size, cells):
    """Smooth value noise over a wrapping grid of cells x cells."""
    rng = random.Random(seed)
    grid = [[rng.random() for _ in range(cells)] for _ in range(cells)]

    def at(x, y):
        fx, fy = x * cells / size, y * cells / size
        x0, y0 = int(fx) % cells, int(fy) % cells
        x1, y1 = (x0 + 1) % cells, (y0 + 1) % cells
        tx, ty = fx - int(fx), fy - int(fy)
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        top = grid[y0][x0] * (1 - tx) + grid[y0][x1] * tx
        bottom = grid[y1][x0] * (1 - tx) + grid[y1][x1] * tx
        return top * (1 - ty) + bottom * ty
    return at


def lensflare(x, y):
    # The sprite fills the left two thirds (u 0 to 0.666) of a 128 x 128 picture: a ring round a core.
    u, v = x / 128 * 1.5, y / 128
    d = math.hypot(u - 0.5, v - 0.5) * 2
    core, ring = glow(d, 0.6), 0.5 * glow(abs(d - 0.8), 0.12)
    a = min(1.0, core + ring) if x < 86 else 0.0
    return (1.0, 0.95, 0.8, a)


def specular(x, y):
    d = math.hypot(x - 31.5, y - 31.5) / 32
    v = glow(d)
    return (v, v, v, 1.0)


def cloud(seed):
    n = noise(seed, 64, 8)

    def pixel(x, y):
        d = math.hypot(x - 31.5, y - 31.5) / 32
        a = glow(d) * (0.4 + 0.6 * n(x, y))
        return (1.0, 1.0, 1.0, a)
    return pixel


def fire(x, y):
    d = math.hypot((x - 63.5) / 40, (y - 80) / 60)
    t = glow(d)
    return (1.0, 0.3 + 0.6 * t, 0.1 * t, t)


def smoke_cells():
    n = noise(7, 128, 16)

    def pixel(x, y):
        cx, cy = x % 32 - 15.5, y % 32 - 15.5
        cell = (x // 32) + 4 * (y // 32)
        d = math.hypot(cx, cy) / (10 + cell % 6)
        v = 0.5 + 0.3 * n(x, y)
        return (v, v, v, glow(d) * 0.8)
    return pixel


def lightning(x, y):
    t = glow(abs(x - 31.5) / 32, 0.5)
    return (0.7 + 0.3 * t, 0.8 + 0.2 * t, 1.0, t)


# The star glow's three pictures, each centred in its cell (umin, vmin, umax, vmax in 1/256 of the
# picture): a large star, a middle one and a small one, which a twinkling star shows in turn.
STAR_CELLS = [(0, 90, 150, 254), (122, 0, 250, 114), (0, 0, 94, 88)]


def goldstar(x, y):
    u, v = (x + 0.5) / 128 * 256, (y + 0.5) / 128 * 256
    best = 0.0
    for umin, vmin, umax, vmax in STAR_CELLS:
        if not (umin <= u <= umax and vmin <= v <= vmax):
            continue
        dx, dy = u - (umin + umax) / 2, v - (vmin + vmax) / 2
        r, a = math.hypot(dx, dy) / (min(umax - umin, vmax - vmin) / 2), math.atan2(dy, dx)
        arms = 0.35 + 0.65 * abs(math.cos(2.5 * a)) ** 8  # five points
        best = max(best, glow(r, arms))
    return (1.0, 0.8, 0.3, best)


def sparks(x, y):
    cx, cy = x % 32 - 15.5, y % 32 - 15.5
    d = math.hypot(cx, cy) / 16
    rays = abs(math.cos(4 * math.atan2(cy, cx))) ** 16
    t = max(glow(d, 0.35), glow(d) * rays)
    return (1.0, 0.9, 0.6, t)


PICTURES = {
    "lensflare": (128, 128, lensflare), "specular": (64, 64, specular), "cloud0": (64, 64, cloud(1)),
    "cloud1": (64, 64, cloud(2)), "fire2": (128, 128, fire), "smoke": (128, 128, smoke_cells()),
    "lightning": (64, 64, lightning), "goldstar": (128, 128, goldstar), "fworks2": (128, 128, sparks),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (w, h, pixel) in PICTURES.items():
        write_tga(os.path.join(out, name + ".tga"), w, h, pixel)


if __name__ == "__main__":
    main()
