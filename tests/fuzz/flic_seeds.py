#!/usr/bin/env python3
"""Seed corpus of the FLIC harness: small movies from tools/flicpack.py (byte runs and deltas, a
palette list with switches, copy and clear frames, an alpha container and alpha pairs)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import flicpack  # noqa: E402

out = sys.argv[1]
W, H = 12, 6


def plane(f, base=3):
    return [(base + x // 2 + y + (f if 2 <= x < 6 else 0)) % 256 for y in range(H) for x in range(W)]


palettes = [[[i, (i * 3) % 256, 255 - i] for i in range(256)], [[255 - i, i, 0] for i in range(256)]]
movies = {
    "delta": {"frames": [{"pixels": plane(f)} for f in range(4)], "palettes": palettes[:1]},
    "switch": {"frames": [{"pixels": plane(f)} for f in range(3)], "palettes": palettes},
    "kinds": {"frames": [{"pixels": plane(f), "kind": k} for f, k in enumerate(["auto", "copy", "clear", "auto"])],
              "palettes": palettes[:1]},
    "alpha_container": {"frames": [{"pixels": plane(f), "alpha": plane(f, 100)} for f in range(3)],
                        "palettes": palettes[:1], "alpha": "container"},
    "alpha_pairs": {"frames": [{"pixels": plane(f), "alpha": plane(f, 50)} for f in range(3)],
                    "palettes": palettes[:1], "alpha": "pairs"},
}
movies["switch"]["frames"][2]["palette"] = 1
for name, movie in movies.items():
    movie.update(width=W, height=H, fps=10)
    ovx, _, _ = flicpack.write_movie(movie)
    with open(os.path.join(out, name + ".z5f"), "wb") as fh:
        fh.write(ovx)
