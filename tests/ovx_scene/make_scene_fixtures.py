#!/usr/bin/env python3
"""Fixtures of the scene tests, written into the folder given as argument:

  scene.ovx    solid pictures, motions, sprites, scene objects, a string and a movie, packed by ovxpack
  scene.json      the manifest it was packed from
  panel.ovx    the positions that lay out an indicator panel
  scene.timeline  the motions' points and the sprite frames' durations from that manifest: the tests
                  check timelines against what the objects define, not against the scene code
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import ovxpack  # noqa: E402
from PIL import Image  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

SOLIDS = {"BG": (640, 480, 0x202020), "RED": (20, 20, 0xFF0000), "BLUE": (20, 20, 0x0000FF),
          "GREEN": (20, 20, 0x00FF00), "WHITE": (20, 20, 0xFFFFFF), "NOTHING": (1, 1, 0x000000)}
for name, (w, h, rgb) in SOLIDS.items():
    Image.new("RGBA", (w, h), (rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255)).save(os.path.join(out, name + ".png"))

manifest = {
    "images": [{"name": n, "png": n + ".png", "compression": "stored", "screens": 3} for n in SOLIDS]
    + [{"name": "FLIPPER", "png": "RED.png", "compression": "stored", "link": "BLUE"}],
    "fonts": [{"name": "SYSTEM", "ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 13,
               "proportional": False},
              {"name": "BOTH", "ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 13,
               "proportional": False, "screens": 3}],
    "strings": [{"name": "HELLO", "font": "SYSTEM", "text": "HELLO", "colour_a": 0xFFFFFF00},
                {"name": "BOXED", "font": "SYSTEM", "text": "BOXED", "colour_a": 0xFFFFFFFF, "colour_b": 0xFF0000FF,
                 "format": 0x80}],
    # Three solid frames at 20 frames a second: a frame every 50 ms. Its colours come with it (a
    # list of palettes travels inside the movie).
    "movies": [{"name": "COUNT", "flic": {
        "width": 8, "height": 8, "fps": 20,
        "palettes": [[[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]] + [[0, 0, 0]] * 252] * 2,
        "frames": [{"pixels": [i] * 64} for i in (1, 2, 3)]}}],
    "motions": [
        # Durations chosen so that steps fall between flybacks as well as on them.
        {"name": "WALK", "word": 0, "steps": [[100, 1, 0, 0, 0, 0], [50, 1, 40, 0, 0, 0], [75, 1, 40, 25, 0, 0],
                                              [16, 1, 80, 30, 0, 0], [100, 1, 120, 60, 0, 0]]},
        {"name": "LOOP", "word": -1, "steps": [[50, 1, 0, 0, 0, 0], [50, 1, 10, 0, 0, 0]]},
    ],
    "sprites": [
        {"name": "BLINK", "base_priority": 50, "word": -1,
         "frames": [{"object": "RED", "repeat": 50}, {"object": "BLUE", "repeat": 120},
                    {"object": "GREEN", "repeat": 34}]},
        {"name": "SHORT", "base_priority": 60, "word": 0,
         "frames": [{"object": "RED", "repeat": 40}, {"object": "BLUE", "repeat": 40}]},
        {"name": "LONGER", "base_priority": 61, "word": 0,
         "frames": [{"object": "GREEN", "repeat": 100}, {"object": "WHITE", "repeat": 50}]},
        {"name": "QUIET", "base_priority": 62, "word": 0, "frames": [{"object": "NOTHING", "repeat": 10}]},
    ],
    "scenes": [
        {"name": "SCN_OVERLAP", "base_priority": 100,
         "items": [{"object": "BG", "item_priority": 0},
                   {"object": "RED", "x": 100, "y": 100, "item_priority": 20},
                   {"object": "BLUE", "x": 110, "y": 110, "item_priority": 10},
                   {"kind": ovxpack.SPRITES, "object": "BLINK", "x": 300, "y": 200, "item_priority": 30,
                    "motion": "LOOP"}]},
        {"name": "SCN_FLIP", "base_priority": 200, "items": [{"object": "FLIPPER", "x": 10, "y": 10}]},
        # A movie as an item of a scene object, at the item's place.
        {"name": "SCN_MOVIE", "base_priority": 500,
         "items": [{"object": "BG", "item_priority": 0},
                   {"kind": ovxpack.MOVIES, "object": "COUNT", "x": 40, "y": 30, "item_priority": 5}]},
        {"name": "SCN_QUIET", "base_priority": 300,
         "items": [{"kind": ovxpack.SPRITES, "object": "QUIET", "x": 0, "y": 0}]},
        # A touch area: a box item (mode word 0xc0000000, its size in word 4) is a hotspot that is
        # never drawn, its id in the blend word's high half.
        {"name": "SCN_TOUCH", "base_priority": 400,
         "items": [{"object": "WHITE", "x": 500, "y": 400, "item_priority": 1},
                   {"object": "BLUE", "x": 520, "y": 400, "item_priority": 2, "priority": 20 << 16 | 20,
                    "mode": 0xC0000000, "blend": 77 << 16}]},
    ],
}
with open(os.path.join(out, "scene.json"), "w") as fh:
    json.dump(manifest, fh, indent=1)
with open(os.path.join(out, "scene.ovx"), "wb") as fh:
    fh.write(ovxpack.pack(manifest, out))
# An indicator panel of 8 x 4 cells lying off the screens at (1000, 100): its lamps are positions
# whose x and y hold the cell's column and row, and whose third word is the lamp word (type in the
# top byte: 0x80 a LED, above an EL cell; number in the next byte).
def lamp_word(kind, number):
    word = kind << 24 | number << 16
    return word - (1 << 32) if word >= 1 << 31 else word


PANEL_LAMPS = [(1, 0, 0x80, 0), (6, 3, 0x80, 1), (2, 1, 0x81, 0)]
panel = {"positions": [{"name": "POS_Indicator_size", "x": 8, "y": 4},
                       {"name": "POS_Indicator_Origin", "x": 1000, "y": 100}]
         + [{"name": "POS_Lamp%d" % (n + 1), "x": c, "y": r, "third": lamp_word(k, num)}
            for n, (c, r, k, num) in enumerate(PANEL_LAMPS)]}
with open(os.path.join(out, "panel.ovx"), "wb") as fh:
    fh.write(ovxpack.pack(panel, out))
# The same timelines as plain lines for the C++ tests: "motion NAME repeat (ms x y)..." and
# "sprite NAME repeat ms...".
with open(os.path.join(out, "scene.timeline"), "w") as fh:
    for m in manifest["motions"]:
        fh.write("motion %s %d %s\n" % (m["name"], m["word"], " ".join("%d %d %d" % (s[0], s[2], s[3]) for s in m["steps"])))
    for s in manifest["sprites"]:
        fh.write("sprite %s %d %s\n" % (s["name"], s["word"], " ".join(str(f["repeat"]) for f in s["frames"])))
