#!/usr/bin/env python3
"""Seed corpus of the scene harness: small resource files with pictures, a motion, a movie, sprites
of each kind (a sequence whose sprite frame gives its child a motion), a reel and scene objects (one
holding a sprite with a motion, the reel and the movie, one holding itself through a second),
written with the resource packer's own writer."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ovxpack as P  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def solid(w, h, argb):
    return P.pict_block(w, h, 32, struct.pack("<I", argb) * (w * h), 0)


def build(loop):
    w = P.OvxWriter()
    w.add(P.IMAGES, "RED", 1, solid(4, 4, 0xFFFF0000))
    w.add(P.IMAGES, "BLUE", 1, solid(3, 5, 0x80000000 | 0xFF))
    w.add(P.IMAGES, "BOX", 2, struct.pack("<iiI", 5, 5, 0xFF00FF00))
    w.add(P.IMAGES, "GREEN", 1, solid(4, 4, 0xFF00FF00))
    w.image_sizes.update({"RED": (4, 4), "GREEN": (4, 4)})
    # A small palette movie, its colours in the movie's own palette list.
    ramp = [[i, 255 - i, (i * 7) % 256] for i in range(256)]
    P.movie_entry(w, {"name": "FLICK", "flic": {"width": 6, "height": 4, "fps": 30, "palettes": [ramp, ramp],
                                                "frames": [{"pixels": [(x + f) % 4 for x in range(24)]}
                                                           for f in range(3)]}}, out)
    m = {"motions": [{"name": "MOVE", "word": 1, "steps": [[20, 1, 0, 0, 0, 0], [5, 1, 9, 3, 0, 0]]},
                     {"name": "ROLL", "word": 0, "steps": [[20, 1, 0, 1, 0, 0], [20, 1, 0, 3, 0, 0], [20, 1, 0, 8, 0, 0]]}],
         "sprites": [{"name": "BLINK", "word": 2, "frames": [{"object": "RED", "repeat": 20}, {"object": "BLUE", "repeat": 5}]},
                     {"name": "SEQ", "format": 2, "frames": [{"kind": P.SPRITES, "object": "BLINK", "repeat": 1,
                                                              "motion": "MOVE"},
                                                             {"kind": P.MOVIES, "object": "FLICK", "repeat": 2}]}],
         "scenes": [{"name": "SCN_A", "items": [{"object": "RED", "x": 1, "item_priority": 2},
                                                {"kind": P.SPRITES, "object": "BLINK", "motion": "MOVE"},
                                                {"object": "BLUE", "priority": 4 << 16 | 4, "mode": 0xC0000000},
                                                {"kind": P.REELS, "object": "SPINNER", "x": 8},
                                                {"kind": P.MOVIES, "object": "FLICK", "x": 3, "repeat": 0xFFFF}]},
                    {"name": "SCN_B", "items": [{"kind": P.SCENES, "object": "SCN_A" if not loop else "SCN_C"}]},
                    {"name": "SCN_C", "items": [{"kind": P.SCENES, "object": "SCN_B"}]}]}
    for mo in m["motions"]:
        steps = b"".join(struct.pack("<6i", *s) for s in mo["steps"])
        w.add(P.MOTIONS, mo["name"], 1, struct.pack("<iii", 0, len(mo["steps"]), mo["word"]) + steps)
    P.reel_entry(w, {"name": "SPINNER", "motion": "ROLL", "visible": 2, "symbols": ["RED", "GREEN", "RED"]}, out, None)
    for s in m["sprites"]:
        frames = b"".join(P.frame_words(w, f) for f in s["frames"])
        w.add(P.SPRITES, s["name"], s.get("format", 1), struct.pack("<iiii", 0, len(s["frames"]), s.get("word", 0), 0) + frames)
    for s in m["scenes"]:
        w.add(P.SCENES, s["name"], 1, struct.pack("<iiii", 0, len(s["items"]), 0, 0))
    # Scene items name scenes by index, so every scene entry exists before the items are written.
    for s in m["scenes"]:
        e = w.sections[P.SCENES][w.index_of(P.SCENES, s["name"])]
        items = b"".join(P.frame_words(w, f) for f in s["items"])
        e["data"] = struct.pack("<iiii", 0, len(s["items"]), 0, 0) + items
    return w.build()


for n, loop in (("plain", False), ("loop", True)):
    with open(os.path.join(out, "scene_%s.ovx" % n), "wb") as fh:
        fh.write(build(loop))
