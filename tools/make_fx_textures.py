#!/usr/bin/env python3
"""Draws the pictures the 3D engine's particle and light effects draw with, as PNG files, and the
manifest entries that put them into a game's OVX resources (stills named by the pictures' base
names, which is how the engine finds "media\\fworks2.tga" and the others).

    make_fx_textures.py OUTDIR [--manifest OUT.json]

Pictures (greyscale light with alpha: the effects colour them per particle and draw additively):
  fworks2  the spark sheet: 12 triangular cells in 3 rows of 4 (apex up, apex down), a star of
           light in each, brightest at the cell's centre
  fire2    the flame sheet, the same cells: a soft tongue of flame in each, narrower row by row
  smoke    16 puffs of 32 x 32 texels in a 128 x 128 sheet
"""
import json
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, rgba):
    """rgba: rows of (r, g, b, a) byte tuples."""
    raw = bytearray()
    for row in rgba:
        raw.append(0)
        for px in row:
            raw.extend(px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def cells():
    """The 12 triangles of the flame's picture sheet, (u, v) corners, as the engine cuts them."""
    out, g, v = [], 0.125, 0.0
    for _ in range(6):
        out.append(((g - 0.25, v), (g, v + 0.33), (g + 0.25, v)))
        g += 0.25
        out.append(((g - 0.25, v + 0.33), (g, v), (g + 0.25, v + 0.33)))
        g += 0.25
        if g >= 1.0:
            g -= 1.0
            v += 0.33
    return out


def light(value):
    b = max(0, min(255, int(round(value * 255))))
    return (b, b, b, b)


def sheet(size, shade):
    """A size x size sheet; shade(cell index, u, v, centroid) gives the light of a texel inside a
    cell (texel rows from v = 0 up: the first row of the picture is v = 0)."""
    tris = cells()
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            u, v = (x + 0.5) / size, (y + 0.5) / size
            best = 0.0
            for k, t in enumerate(tris):
                cu = sum(p[0] for p in t) / 3.0
                cv = sum(p[1] for p in t) / 3.0
                best = max(best, shade(k, u - cu, v - cv, t))
            row.append(light(best))
        rows.append(row)
    return rows


def spark(_k, du, dv, _t):
    r = math.hypot(du / 0.1, dv / 0.09)
    core = max(0.0, 1.0 - r)
    rays = max(0.0, 1.0 - abs(du) / 0.015 - abs(dv) / 0.11) + max(0.0, 1.0 - abs(dv) / 0.015 - abs(du) / 0.12)
    return min(1.0, math.sqrt(core) + 0.5 * rays)


def flame(k, du, dv, _t):
    """A soft tongue, narrower in the upper rows of the sheet."""
    width = 0.1 * (1.0 - 0.2 * (k // 4))
    return max(0.0, 1.0 - math.hypot(du / width, (dv + 0.02) / 0.1)) ** 0.7


def smoke():
    rows = []
    for y in range(128):
        row = []
        for x in range(128):
            cell = (y // 32) * 4 + x // 32
            du, dv = (x % 32 + 0.5 - 16) / 16.0, (y % 32 + 0.5 - 16) / 16.0
            r = math.hypot(du, dv) * (0.7 + 0.02 * cell)
            wobble = 0.08 * math.sin(5 * math.atan2(dv, du) + cell)
            row.append(light(max(0.0, 1.0 - r - wobble) * 0.8))
        rows.append(row)
    return rows


PICTURES = {
    "fworks2": lambda: sheet(64, spark),
    "fire2": lambda: sheet(64, flame),
    "smoke": smoke,
}


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    entries = []
    for name, draw in PICTURES.items():
        rows = draw()
        write_png(os.path.join(out, name + ".png"), len(rows[0]), len(rows), rows)
        entries.append({"name": name, "png": name + ".png"})
    if "--manifest" in args:
        with open(args[args.index("--manifest") + 1], "w") as f:
            json.dump({"stills": entries}, f, indent=1)


if __name__ == "__main__":
    main()
