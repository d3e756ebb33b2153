#!/usr/bin/env python3
"""Fixtures of the scene tests, written into the folder given as argument:

  scene.ovx    solid pictures, motions, sprites, scene objects and a string, packed by ovxpack
  scene.json      the manifest it was packed from
  scene.timeline  the motions' points and the sprite frames' durations from that manifest: the tests
                  check timelines against what the objects define, not against the scene code
  movies.txt      a line per movie: "NAME frames-per-second frames width height"; NAME.rgb holds its
                  frames as an outside decoder gives them (rgb24): ffmpeg for the MPEG-1 stream (the
                  integer IDCT, full-range BT.601 with the chroma of each 2 x 2 block) and the FLIC
                  file, djpeg for every motion-JPEG frame
"""
import json
import os
import subprocess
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

# ---- Movies ----------------------------------------------------------------------------------------


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)


MOVIES = []  # (name, fps, frames, width, height)

# MPEG-1 with B pictures, a size that is not a multiple of 16.
W, H, FPS, N = 100, 60, 25, 12
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (W, H, FPS), "-frames:v", str(N), "-c:v", "mpeg1video",
       "-q:v", "3", "-g", "6", "-bf", "2", "-f", "mpeg1video", os.path.join(out, "movie.mpg"))
ffmpeg("-idct", "int", "-i", os.path.join(out, "movie.mpg"), "-vf",
       "scale=in_range=full:flags=neighbor+accurate_rnd,format=rgb24", "-fps_mode", "passthrough", "-f", "rawvideo",
       "-pix_fmt", "rgb24", os.path.join(out, "MOV_MPEG.rgb"))
MOVIES.append(("MOV_MPEG", FPS, N, W, H))

# Motion JPEG: ffmpeg's JPEG frames put into an AVI as they are; djpeg decodes each frame.
W, H, FPS, N = 80, 48, 10, 6
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (W, H, FPS), "-frames:v", str(N), "-c:v", "mjpeg",
       "-q:v", "3", os.path.join(out, "mj%02d.jpg"))
ffmpeg("-framerate", str(FPS), "-i", os.path.join(out, "mj%02d.jpg"), "-c:v", "copy", os.path.join(out, "movie.avi"))
rgb = b""
for i in range(1, N + 1):
    pnm = subprocess.run(["djpeg", "-pnm", os.path.join(out, "mj%02d.jpg" % i)], check=True, capture_output=True).stdout
    rgb += pnm.split(b"\n", 3)[3]  # after "P6", the size and the depth
write("MOV_MJPEG.rgb", rgb)
MOVIES.append(("MOV_MJPEG", FPS, N, W, H))

# FLIC: a drifting bar over stripes, its palette an entry of the file; ffmpeg decodes the same
# movie in the standard layout.
import flicpack  # noqa: E402
W, H, FPS, N = 64, 48, 15, 8
PALETTE = [[(i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256] for i in range(256)]
flic = {"width": W, "height": H, "fps": FPS, "palettes": [PALETTE], "palette_entry": 0,
        "frames": [{"pixels": [(x // 4 + y // 3) % 16 + (200 if f * 5 <= x < f * 5 + 10 else 0)
                               for y in range(H) for x in range(W)]} for f in range(N)]}
write("movie.flc", flicpack.write_movie(flic)[1])
ffmpeg("-i", os.path.join(out, "movie.flc"), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24",
       os.path.join(out, "MOV_FLIC.rgb"))
MOVIES.append(("MOV_FLIC", FPS, N, W, H))

with open(os.path.join(out, "movies.txt"), "w") as fh:
    for m in MOVIES:
        fh.write("%s %d %d %d %d\n" % m)

manifest = {
    "palettes": [{"name": "FLICPAL", "colours": [0xFF000000 | r << 16 | g << 8 | b for r, g, b in PALETTE]}],
    "movies": [{"name": "MOV_MPEG", "mpg": "movie.mpg"}, {"name": "MOV_MJPEG", "avi": "movie.avi"},
               {"name": "MOV_FLIC", "flic": flic}],
    "images": [{"name": n, "png": n + ".png", "compression": "stored", "screens": 3} for n in SOLIDS]
    + [{"name": "FLIPPER", "png": "RED.png", "compression": "stored", "link": "BLUE"}],
    "fonts": [{"name": "SYSTEM", "ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 13,
               "proportional": False}],
    "strings": [{"name": "HELLO", "font": "SYSTEM", "text": "HELLO", "colour_a": 0xFFFFFF00},
                {"name": "BOXED", "font": "SYSTEM", "text": "BOXED", "colour_a": 0xFFFFFFFF, "colour_b": 0xFF0000FF,
                 "format": 0x80}],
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
        # A sequence: one movie after the other, once.
        {"name": "MOVIE_PAIR", "format": 2, "base_priority": 70, "word": 1,
         "frames": [{"kind": ovxpack.MOVIES, "object": "MOV_FLIC", "repeat": 1},
                    {"kind": ovxpack.MOVIES, "object": "MOV_MJPEG", "x": 100, "repeat": 1}]},
    ],
    "scenes": [
        {"name": "SCN_OVERLAP", "base_priority": 100,
         "items": [{"object": "BG", "item_priority": 0},
                   {"object": "RED", "x": 100, "y": 100, "item_priority": 20},
                   {"object": "BLUE", "x": 110, "y": 110, "item_priority": 10},
                   {"kind": ovxpack.SPRITES, "object": "BLINK", "x": 300, "y": 200, "item_priority": 30,
                    "motion": "LOOP"}]},
        {"name": "SCN_FLIP", "base_priority": 200, "items": [{"object": "FLIPPER", "x": 10, "y": 10}]},
        # A movie inside a scene object, over a picture.
        {"name": "SCN_MOVIE", "base_priority": 500,
         "items": [{"object": "BG", "item_priority": 0},
                   {"kind": ovxpack.MOVIES, "object": "MOV_MPEG", "x": 200, "y": 100, "item_priority": 5,
                    "repeat": 1}]},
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
# The same timelines as plain lines for the C++ tests: "motion NAME repeat (ms x y)..." and
# "sprite NAME repeat ms...".
with open(os.path.join(out, "scene.timeline"), "w") as fh:
    for m in manifest["motions"]:
        fh.write("motion %s %d %s\n" % (m["name"], m["word"], " ".join("%d %d %d" % (s[0], s[2], s[3]) for s in m["steps"])))
    for s in manifest["sprites"]:
        fh.write("sprite %s %d %s\n" % (s["name"], s["word"], " ".join(str(f["repeat"]) for f in s["frames"])))
