#!/usr/bin/env python3
"""Writes the fixtures of the player and image-decoder tests into the folder given as the argument.

FLIC: movies written by tools/flicpack.py as .z5f (our container), .flc (the standard layout) and
.z5p; each .flc is decoded by ffmpeg's FLIC decoder into NAME.ffmpeg.rgb (rgb24, every frame), and
the frames the writer was given are stored as NAME.want.bgra (blue, green, red, alpha per pixel, the
32-bit output the player should give). A line per movie goes into flic.txt:
    name width height frames ffmpeg(0/1)

Stills: JPEG files made by ImageMagick (baseline, progressive, greyscale, one without Huffman tables)
with djpeg's decode as NAME.ref.pnm; PNG files of every colour type and bit depth written here with
zlib, with ImageMagick's decode as NAME.ref.rgba. A line per image goes into stills.txt:
    name kind(jpeg/png) width height interlaced(0/1) tolerance
"""
import os
import random
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import flicpack  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def write(name, data):
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(data)


# ---- FLIC movies ----------------------------------------------------------------------------------

def ramp(seed):
    rng = random.Random(seed)
    return [[rng.randrange(256), rng.randrange(256), rng.randrange(256)] for _ in range(256)]


def scene(width, height, frames, seed, still_rows=0):
    """Frames of a moving pattern: a background with a drifting box and noise in one corner; the
    first `still_rows` rows never change (line skips)."""
    rng = random.Random(seed)
    out_frames = []
    for f in range(frames):
        px = bytearray(width * height)
        for y in range(height):
            for x in range(width):
                v = ((x // 4) + (y // 3)) % 7 + 10
                if y >= still_rows:
                    if f * 3 <= x < f * 3 + 12 and 6 <= y < 18:
                        v = 200 + (f % 5)
                    elif x < 6 and y >= height - 6:
                        v = rng.randrange(256)
                px[y * width + x] = v
        out_frames.append(px)
    return out_frames


def want_bgra(movie):
    """The 32-bit frames the player should give."""
    frames = []
    current = 0
    for f in movie["frames"]:
        current = f.get("palette", current)
        pal = movie["palettes"][0 if movie.get("alpha") == "container" else current]
        alpha = f.get("alpha")
        px = bytearray()
        for i, idx in enumerate(f["pixels"]):
            r, g, b = pal[idx]
            px += bytes([b, g, r, alpha[i] if alpha else 255])
        frames.append(bytes(px))
    return b"".join(frames)


def clear_frames(frames, kinds):
    """What the player shows for frames marked clear: index 0 everywhere."""
    return [bytes(len(p)) if k == "clear" else p for p, k in zip(frames, kinds)]


movies = []

w, h = 64, 48
movies.append(("delta", {"width": w, "height": h, "fps": 15, "palettes": [ramp(1)],
                         "frames": [{"pixels": list(p)} for p in scene(w, h, 12, 7, still_rows=5)]}, True))

w, h = 48, 32
frames = scene(w, h, 10, 3)
switch = {"width": w, "height": h, "fps": 10, "palettes": [ramp(2), ramp(3), ramp(4)],
          "frames": [{"pixels": list(p)} for p in frames]}
switch["frames"][4]["palette"] = 1
switch["frames"][8]["palette"] = 2
movies.append(("switch", switch, True))

w, h = 40, 20
kinds = ["auto", "copy", "auto", "clear", "auto", "auto"]
frames = clear_frames(scene(w, h, 6, 5), kinds)
black_first = ramp(5)
black_first[0] = [0, 0, 0]  # a clear chunk in 32-bit output writes 0, the colour of index 0 here
movies.append(("kinds", {"width": w, "height": h, "fps": 12, "palettes": [black_first],
                         "frames": [{"pixels": list(p), "kind": k} for p, k in zip(frames, kinds)]}, True))

# Lines wider than a column skip byte reaches.
w, h = 600, 4
wide = []
for f in range(4):
    px = bytearray(w * h)
    for x in range(w):
        px[x] = px[w + x] = 1
    px[590 - f * 2] = 9 + f
    px[3 * w + 2 + f * 40] = 20
    wide.append(px)
movies.append(("wide", {"width": w, "height": h, "fps": 25, "palettes": [ramp(6)],
                        "frames": [{"pixels": list(p)} for p in wide]}, True))

# An odd width: the last pixel of a line has an opcode of its own (ffmpeg writes it past the width).
w, h = 33, 20
frames = scene(w, h, 6, 9)
for f, p in enumerate(frames):
    p[5 * w + w - 1] = 100 + f
movies.append(("odd", {"width": w, "height": h, "fps": 12, "palettes": [ramp(7)],
                       "frames": [{"pixels": list(p)} for p in frames]}, False))

# Alpha: a second container, and pairs.
w, h = 32, 24
frames = scene(w, h, 6, 11)
alpha = []
for f in range(6):
    a = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            a[y * w + x] = 255 if (x + f * 2) % 16 < 8 else (y * 10) % 256
    alpha.append(a)
movies.append(("alpha_container", {"width": w, "height": h, "fps": 12, "palettes": [ramp(8)], "alpha": "container",
                                   "frames": [{"pixels": list(p), "alpha": list(a)} for p, a in zip(frames, alpha)]},
               True))
movies.append(("alpha_pairs", {"width": w, "height": h, "fps": 12, "palettes": [ramp(9)], "alpha": "pairs",
                               "frames": [{"pixels": list(p), "alpha": list(a)} for p, a in zip(frames, alpha)]},
               False))

lines = []
for name, movie, use_ffmpeg in movies:
    ovx, flc, z5p = flicpack.write_movie(movie)
    write(name + ".z5f", ovx)
    write(name + ".flc", flc)
    write(name + ".z5p", z5p)
    write(name + ".want.bgra", want_bgra(movie))
    if use_ffmpeg:
        run("ffmpeg", "-hide_banner", "-loglevel", "fatal", "-y", "-i", os.path.join(out, name + ".flc"),
            "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", os.path.join(out, name + ".ffmpeg.rgb"))
    lines.append("%s %d %d %d %d" % (name, movie["width"], movie["height"], len(movie["frames"]), int(use_ffmpeg)))
write("flic.txt", ("\n".join(lines) + "\n").encode())

# ---- JPEG stills ----------------------------------------------------------------------------------


def ppm(width, height, seed):
    rng = random.Random(seed)
    px = bytearray()
    for y in range(height):
        for x in range(width):
            px += bytes([(x * 7 + y) % 256, (y * 5 + rng.randrange(16)) % 256, ((x ^ y) * 3) % 256])
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(px)


def strip_huffman_tables(jpeg):
    """The same file without its DHT segments, as motion-JPEG frames are stored."""
    outb = bytearray(jpeg[:2])
    i = 2
    while i < len(jpeg):
        marker = jpeg[i + 1]
        if marker == 0xDA:
            outb += jpeg[i:]
            break
        length = struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        if marker != 0xC4:
            outb += jpeg[i:i + 2 + length]
        i += 2 + length
    return bytes(outb)


stills = []
write("source.ppm", ppm(45, 31, 1))
src = os.path.join(out, "source.ppm")
for name, options in (("baseline", ["-quality", "85"]),
                      ("progressive", ["-quality", "80", "-interlace", "Plane"]),
                      ("grey", ["-colorspace", "Gray", "-quality", "90"]),
                      ("standard_tables", ["-quality", "75", "-define", "jpeg:optimize-coding=false"])):
    path = os.path.join(out, name + ".jpg")
    run("convert", src, *options, path)
    run("djpeg", "-pnm", "-outfile", os.path.join(out, name + ".ref.pnm"), path)
    stills.append("%s jpeg 45 31 0 0" % name)
# The tables stripped: the decode must equal the original's.
with open(os.path.join(out, "standard_tables.jpg"), "rb") as fh:
    write("no_tables.jpg", strip_huffman_tables(fh.read()))
with open(os.path.join(out, "standard_tables.ref.pnm"), "rb") as fh:
    write("no_tables.ref.pnm", fh.read())
stills.append("no_tables jpeg 45 31 0 0")

# ---- PNG stills -----------------------------------------------------------------------------------


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    row = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        b = 0
        for k in range(per):
            b <<= depth
            if i + k < len(samples):
                b |= samples[i + k]
        row.append(b)
    return bytes(row)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, colour_type, depth, interlace, seed):
    rng = random.Random(seed)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    top = (1 << depth) - 1
    image = [[[rng.randrange(top + 1) if colour_type != 3 else rng.randrange(min(top + 1, 40))
               for _ in range(channels)] for _ in range(width)] for _ in range(height)]
    # Smooth areas so the filters and runs matter.
    for y in range(height):
        for x in range(width // 2):
            image[y][x] = [(x * top) // max(width - 1, 1)] * channels if colour_type != 3 else [x % min(top + 1, 40)]

    def rows(x0, y0, dx, dy):
        raw = bytearray()
        for y in range(y0, height, dy):
            samples = [s for x in range(x0, width, dx) for s in image[y][x]]
            if samples:
                raw += b"\0" + pack_row(samples, depth)
        return raw

    raw = b"".join(rows(*p) for p in ADAM7) if interlace else rows(0, 0, 1, 1)
    body = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))
    if colour_type == 3:
        body += png_chunk(b"PLTE", bytes(c for i in range(40) for c in ((i * 6) % 256, (i * 37) % 256, 255 - i * 3)))
    body += png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body


for colour_type, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
    for depth in depths:
        for interlace in (0, 1):
            name = "png_c%d_d%d%s" % (colour_type, depth, "_i" if interlace else "")
            path = os.path.join(out, name + ".png")
            write(name + ".png", png(29, 19, colour_type, depth, interlace, colour_type * 100 + depth))
            run("convert", path, "-depth", "8", "rgba:" + os.path.join(out, name + ".ref.rgba"))
            stills.append("%s png 29 19 %d %d" % (name, interlace, 1 if depth == 16 else 0))
write("stills.txt", ("\n".join(stills) + "\n").encode())

# ---- A resource file of stills and a movie, packed by ovxpack ----------------------------------------

manifest = {
    "stills": [{"name": "PHOTO", "jpeg": "baseline.jpg"}, {"name": "ICON", "png": "png_c6_d8.png"}],
    "movies": [{"name": "SPIN", "flic": {"width": 48, "height": 32, "fps": 10, "palettes": switch["palettes"],
                                         "frames": switch["frames"]}},
               {"name": "CLIP", "mpg": "clip.mpg"}],
}
run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=100x50:rate=25",
    "-frames:v", "6", "-c:v", "mpeg1video", "-f", "mpeg1video", os.path.join(out, "clip.mpg"))
import json  # noqa: E402
with open(os.path.join(out, "media.json"), "w") as fh:
    json.dump(manifest, fh)
run(sys.executable, os.path.join(HERE, "..", "..", "tools", "ovxpack.py"), os.path.join(out, "media.json"),
    os.path.join(out, "media.ovx"))
