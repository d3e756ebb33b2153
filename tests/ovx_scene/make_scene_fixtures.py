#!/usr/bin/env python3
"""Fixtures of the scene tests, written into the folder given as argument:

  scene.ovx    solid pictures, motions, sprites, scene objects, reels, a string and a movie, packed by
               ovxpack
  scene.json      the manifest it was packed from
  panel.ovx    the positions that lay out an indicator panel
  scene.timeline  the motions' points, the sprite frames' durations and the reel symbols' colours from
                  that manifest: the tests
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


# Reel symbols: one colour each, 24 wide and 20 high, so that the two axes differ.
SYMBOLS = [("SYM%d" % i, rgb) for i, rgb in enumerate((0xE04040, 0x40E040, 0x4040E0, 0xE0E040, 0xE040E0, 0x40E0E0,
                                                        0xF08020, 0x8020F0))]
for name, rgb in SYMBOLS:
    Image.new("RGBA", (24, 20), (rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255)).save(os.path.join(out, name + ".png"))
SYM = [n for n, _ in SYMBOLS]


def strip(*entries):
    return [{"object": o, "dx": dx, "dy": dy} for o, dx, dy in entries]


manifest = {
    "palettes": [{"name": "FLICPAL", "colours": [0xFF000000 | r << 16 | g << 8 | b for r, g, b in PALETTE]}],
    "images": [{"name": n, "png": n + ".png", "compression": "stored", "screens": 3} for n in SOLIDS]
    + [{"name": "FLIPPER", "png": "RED.png", "compression": "stored", "link": "BLUE"}]
    # Pictures kept undecoded until shown (entry flag 0x10), as LZW blocks with palettes.
    + [{"name": "LATE_" + n, "png": n + ".png", "compression": "lzw", "screens": 3, "decode_later": True}
       for n in ("RED", "BLUE", "GREEN")],
    "fonts": [{"name": "SYSTEM", "ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 13,
               "proportional": False},
              {"name": "BOTH", "ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 13,
               "proportional": False, "screens": 3}],
    "strings": [{"name": "HELLO", "font": "SYSTEM", "text": "HELLO", "colour_a": 0xFFFFFF00},
                {"name": "BOXED", "font": "SYSTEM", "text": "BOXED", "colour_a": 0xFFFFFFFF, "colour_b": 0xFF0000FF,
                 "format": 0x80}],
    # COUNT: three solid frames at 20 frames a second, a frame every 50 ms. Its colours come with it
    # (a list of palettes travels inside the movie).
    "movies": [{"name": "MOV_MPEG", "mpg": "movie.mpg"}, {"name": "MOV_MJPEG", "avi": "movie.avi"},
               {"name": "MOV_FLIC", "flic": flic},
               {"name": "COUNT", "flic": {
        "width": 8, "height": 8, "fps": 20,
        "palettes": [[[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255]] + [[0, 0, 0]] * 252] * 2,
        "frames": [{"pixels": [i] * 64} for i in (1, 2, 3)]}}],
    "motions": [
        # Durations chosen so that steps fall between flybacks as well as on them.
        {"name": "WALK", "word": 0, "steps": [[100, 1, 0, 0, 0, 0], [50, 1, 40, 0, 0, 0], [75, 1, 40, 25, 0, 0],
                                              [16, 1, 80, 30, 0, 0], [100, 1, 120, 60, 0, 0]]},
        {"name": "LOOP", "word": -1, "steps": [[50, 1, 0, 0, 0, 0], [50, 1, 10, 0, 0, 0]]},
        # Reel motions: offsets along the reel's axis, a whole number of symbols in all.
        {"name": "QUARTER", "word": 0, "steps": [[33, 1, 0, 5 * k, 0, 0] for k in range(1, 5)]},
        {"name": "SPIN", "word": 0, "spin": {"axis": "y", "distance": 10 * 20, "speed": 15}},
        {"name": "BACK", "word": 0, "spin": {"axis": "y", "distance": -9 * 20, "speed": 13}},
        {"name": "SPIN_ROW", "word": 0, "spin": {"axis": "x", "distance": 9 * 24, "speed": 17}},
        {"name": "JUMP_COL", "word": 0, "steps": [[33, 1, 0, 20, 0, 0], [33, 1, 0, 40, 0, 0]]},
        {"name": "JUMP_ROW", "word": 0, "steps": [[33, 1, 24, 0, 0, 0]]},
        {"name": "PART", "word": 0, "steps": [[33, 1, 0, 10, 0, 0], [33, 1, 0, 30, 0, 0]]},
    ],
    "reels": [
        # Eight symbols from PNG files, three in the window.
        {"name": "REEL_COL", "motion": "SPIN", "visible": 3,
         "symbols": [{"name": n, "png": n + ".png", "compression": "stored"} for n in SYM]},
        {"name": "REEL_EDGE", "motion": "QUARTER", "visible": 3, "symbols": SYM[:4]},
        {"name": "REEL_ROW", "motion": "SPIN_ROW", "visible": 2, "axis": "x", "symbols": SYM},
        {"name": "REEL_JUMP", "motion": "JUMP_COL", "visible": 1, "symbols": SYM[:4]},
        # Symbols kept undecoded until shown.
        {"name": "REEL_LATE", "motion": "QUARTER", "visible": 3,
         "symbols": [{"name": "LATE_" + n, "png": n + ".png", "compression": "lzw", "decode_later": True}
                     for n in SYM[:4]]},
        # Reels that break the rules.
        {"name": "BAD_ORIGIN", "motion": "SPIN", "strips": strip(("SYM0", 0, 0), ("SYM1", 0, 20))},
        {"name": "BAD_GAP", "motion": "SPIN", "strips": strip(("SYM0", 0, -20), ("SYM1", 0, 0), ("SYM2", 0, 40))},
        {"name": "BAD_SIZE", "motion": "SPIN", "strips": strip(("SYM0", 0, -20), ("RED", 0, 0))},
        {"name": "BAD_EMPTY", "motion": "SPIN", "strips": []},
        {"name": "BAD_ALL_BEFORE", "motion": "SPIN", "strips": strip(("SYM0", 0, -40), ("SYM1", 0, -20))},
        {"name": "BAD_PART", "motion": "PART", "visible": 2, "symbols": SYM[:4]},
        {"name": "BAD_ROW_JUMP", "motion": "JUMP_ROW", "visible": 1, "axis": "x", "symbols": SYM[:4]},
        {"name": "BAD_NO_MOTION", "visible": 1, "symbols": SYM[:4]},
        {"name": "BAD_NOT_IMAGE", "motion": "SPIN",
         "strips": [{"object": "SYM0", "dy": -20}, {"kind": ovxpack.SPRITES, "object": "BLINK", "dy": 0}]},
    ],
    "sprites": [
        {"name": "BLINK", "base_priority": 50, "word": -1,
         "frames": [{"object": "RED", "repeat": 50}, {"object": "BLUE", "repeat": 120},
                    {"object": "GREEN", "repeat": 34}]},
        {"name": "SHORT", "base_priority": 60, "word": 0,
         "frames": [{"object": "RED", "repeat": 40}, {"object": "BLUE", "repeat": 40}]},
        {"name": "LONGER", "base_priority": 61, "word": 0,
         "frames": [{"object": "GREEN", "repeat": 100}, {"object": "WHITE", "repeat": 50}]},
        {"name": "LATE_BLINK", "base_priority": 63, "word": -1,
         "frames": [{"object": "LATE_RED", "repeat": 50}, {"object": "LATE_BLUE", "repeat": 50}]},
        {"name": "QUIET", "base_priority": 62, "word": 0, "frames": [{"object": "NOTHING", "repeat": 10}]},
        # A sequence: one movie after the other, once.
        {"name": "MOVIE_PAIR", "format": 2, "base_priority": 70, "word": 1,
         "frames": [{"kind": ovxpack.MOVIES, "object": "MOV_FLIC", "repeat": 1},
                    {"kind": ovxpack.MOVIES, "object": "MOV_MJPEG", "x": 100, "repeat": 1}]},
        # A sequence whose child walks: the frame gives the child its motion and its place.
        {"name": "STAY", "base_priority": 64, "word": 0, "frames": [{"object": "RED", "repeat": 2000}]},
        {"name": "SEQ_WALK", "format": 2, "base_priority": 71, "word": 1,
         "frames": [{"kind": ovxpack.SPRITES, "object": "STAY", "motion": "WALK", "x": 30, "y": 20, "repeat": 1}]},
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
        {"name": "SCN_REELS", "base_priority": 500,
         "items": [{"kind": ovxpack.REELS, "object": "REEL_COL", "x": 100, "y": 100},
                   {"kind": ovxpack.REELS, "object": "REEL_EDGE", "x": 200, "y": 100}]},
        # A movie inside a scene object, over a picture.
        {"name": "SCN_MPEG", "base_priority": 500,
         "items": [{"object": "BG", "item_priority": 0},
                   {"kind": ovxpack.MOVIES, "object": "MOV_MPEG", "x": 200, "y": 100, "item_priority": 5,
                    "repeat": 1}]},
        {"name": "SCN_QUIET", "base_priority": 300,
         "items": [{"kind": ovxpack.SPRITES, "object": "QUIET", "x": 0, "y": 0}]},
        # A touch area: a box item (mode word 0xc0000000, its size in word 4) is a hotspot that is
        # never drawn, its id in the blend word's high half.
        # A scene object without items: it keeps no item table after itself.
        {"name": "SCN_EMPTY", "base_priority": 10, "items": []},
        # Touch areas over pictures, one on each screen (negative y lies on the top screen).
        {"name": "SCN_TOUCH_OVER", "base_priority": 400,
         "items": [{"object": "WHITE", "x": 500, "y": 400, "item_priority": 1},
                   {"object": "BLUE", "x": 505, "y": 405, "item_priority": 2, "priority": 10 << 16 | 10,
                    "mode": 0xC0000000, "blend": 41 << 16},
                   {"object": "WHITE", "x": 500, "y": -100, "item_priority": 3},
                   {"object": "BLUE", "x": 505, "y": -95, "item_priority": 4, "priority": 10 << 16 | 10,
                    "mode": 0xC0000000, "blend": 42 << 16}]},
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
         + [{"name": "POS_Lamp%d" % (n + 1), "x": c | (2 * c) << 16, "y": r | (3 * r) << 16,
             "third": lamp_word(k, num)}
            for n, (c, r, k, num) in enumerate(PANEL_LAMPS)],
         # The cabinet panel's picture: the lamps' places on it are the positions' high halves.
         "images": [{"name": "TheIndicatorPanel", "png": "BLUE.png", "compression": "stored"}]}
with open(os.path.join(out, "panel.ovx"), "wb") as fh:
    fh.write(ovxpack.pack(panel, out))
# The same timelines as plain lines for the C++ tests: "motion NAME repeat (ms x y)..." and
# "sprite NAME repeat ms...".
with open(os.path.join(out, "scene.timeline"), "w") as fh:
    for m in manifest["motions"]:
        steps = ovxpack.spin_steps(m["spin"]) if "spin" in m else m["steps"]
        fh.write("motion %s %d %s\n" % (m["name"], m["word"], " ".join("%d %d %d" % (s[0], s[2], s[3]) for s in steps)))
    # "symbol NAME 0xRRGGBB" for the reel symbols.
    for name, rgb in SYMBOLS:
        fh.write("symbol %s %d\n" % (name, rgb))
    for s in manifest["sprites"]:
        fh.write("sprite %s %d %s\n" % (s["name"], s["word"], " ".join(str(f["repeat"]) for f in s["frames"])))

# ---- Sounds: two files, since any sequencer sound in the loaded files chooses the sequencer ----
sys.path.insert(0, os.path.join(HERE, "..", "ovx_audio"))
import math  # noqa: E402
import struct  # noqa: E402
from mixer_model import Mixer  # noqa: E402
from sound_writers import midi_file, note, periodic_sample, soundfont, wav_ima_adpcm, wav_pcm16  # noqa: E402
import wave  # noqa: E402

# The mixer's file: a two-channel sample list (a tone at its own rate and an octave up, then a rest
# and the tone an octave down), and a scene object that plays it through a sound item.
tone_a = [int(9000 * math.sin(i / 5.0)) for i in range(3000)]
tone_b = [(i * 37) % 4001 - 2000 for i in range(1500)]
for name, data in (("tone_a.wav", tone_a), ("tone_b.wav", tone_b)):
    with wave.open(os.path.join(out, name), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(21480)
        f.writeframes(struct.pack("<%dh" % len(data), *data))
mixer_manifest = {
    "sounds": [{"name": "SND_TONES", "samples": ["tone_a.wav", "tone_b.wav"], "duration_ms": 230,
                "channels": [[[40, 12, 0, 127], [30, 24, 1, 64]], [[20, 12, -1, 0], [50, 0, 0, 100]]]}],
    "scenes": [{"name": "SCN_TONES", "base_priority": 5,
                "items": [{"kind": ovxpack.SOUNDS, "object": "SND_TONES", "repeat": 1, "blend": 100}]}],
}
mixer_file = ovxpack.pack(mixer_manifest, out)
with open(os.path.join(out, "sound_mixer.ovx"), "wb") as fh:
    fh.write(mixer_file)
# The model's output at the two sound levels the test sets (gain = level x 0.1 at volume 100).
section_at = None
kinds = struct.unpack_from("<I", mixer_file, 96)[0]
for k in range(kinds):
    at = struct.unpack_from("<I", mixer_file, 100 + 4 * k)[0]
    if struct.unpack_from("<I", mixer_file, at)[0] == ovxpack.SOUNDS:
        section_at = at
entry = struct.unpack_from("<I", mixer_file, section_at + 8)[0]
block = struct.unpack_from("<I", mixer_file, entry + 44)[0]
FILLS = 12
for level in (10, 4):
    model = Mixer()
    model.play(mixer_file, block, 0, level * 0.1, 2)
    expected = []
    for _ in range(FILLS):
        buf = [0] * 716
        model.fill(buf)
        expected += buf
    with open(os.path.join(out, "sound_mixer_level%d.out" % level), "wb") as fh:
        fh.write(struct.pack("<%di" % len(expected), *expected))

# The sequencer's file: a bank of one looped tone, a MIDI phrase, PCM and IMA ADPCM WAV files.
data, loop = periodic_sample(49, 60)
bank = soundfont([dict(name=b"tone", data=data, rate=21484, root=69, correction=0, loop=loop)],
                 [dict(name=b"Tone", zones=[[("sampleModes", 1), ("releaseVolEnv", -2400), ("sampleID", 0)]])],
                 [dict(name=b"Tone", bank=0, program=0, zones=[[("instrument", 0)]])])
phrase = midi_file([note(0, 240, 69, 120) + note(240, 240, 76, 100)])
pcm = wav_pcm16([int(12000 * math.sin(i / 3.0)) for i in range(4000)], 21484)
adpcm = wav_ima_adpcm([int(12000 * math.sin(i / 4.0)) for i in range(4000)], 21484)
for name, data in (("bank.sf2", bank), ("phrase.mid", phrase), ("pcm.wav", pcm), ("adpcm.wav", adpcm)):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)
seq_manifest = {
    "sounds": [{"name": "SND_SYS_ZV5SOUNDFONT2", "sf2": "bank.sf2"}, {"name": "SND_PHRASE", "midi": "phrase.mid"},
               {"name": "SND_PCM", "wav": "pcm.wav"}, {"name": "SND_ADPCM", "wav": "adpcm.wav"}],
    "scenes": [{"name": "SCN_PHRASE", "base_priority": 5,
                "items": [{"kind": ovxpack.SOUNDS, "object": "SND_PHRASE", "repeat": 1, "blend": 100}]}],
}
with open(os.path.join(out, "sound_seq.ovx"), "wb") as fh:
    fh.write(ovxpack.pack(seq_manifest, out))
