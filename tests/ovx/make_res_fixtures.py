#!/usr/bin/env python3
"""Fixtures of the resource-library tests, written into the folder given as argument:

  lzw.ovx + lzw/NAME.idx   8-bit LZW images; the expected indexes come from giflib's gif2rgb decoding
                           the same code stream wrapped as a GIF, and from Pillow's own GIF encoder
  images.ovx + png/*.png   PNG inputs packed by ovxpack; png/NAME.argb holds Pillow's decode
  res.ovx + res.metrics    fonts, strings with variants, the version block, positions, blobs, sprites
                           and scenes; res.metrics lists what the writer stored for each font
  gzip/*.gz + .out         gzip members from Python's gzip module, from gzip(1) and written by hand
"""
import gzip
import io
import json
import os
import random
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import ovxpack  # noqa: E402
from PIL import Image  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(14)
GREY = [0xFF000000 | i * 0x010101 for i in range(256)]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)


def gif_stream(gif):
    """The image's code stream (root size and sub-blocks) from a one-image GIF file."""
    flags = gif[10]
    at = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
    while gif[at] == 0x21:  # extensions
        at += 2
        while gif[at]:
            at += gif[at] + 1
        at += 1
    assert gif[at] == 0x2C
    local = gif[at + 9]
    at += 10 + (3 * (2 << (local & 7)) if local & 0x80 else 0)
    start = at
    at += 1
    while gif[at]:
        at += gif[at] + 1
    return gif[start:at + 1]


# ---- LZW images against giflib and Pillow ----
w = ovxpack.OvxWriter()
grey = w.add(ovxpack.PALETTES, "GREY", 1, struct.pack("<4sI", b"PALT", 256) + struct.pack("<256I", *GREY))
cases = [(1, 1, 2), (7, 3, 4), (64, 64, 256), (300, 200, 3), (255, 255, 256), (640, 48, 16), (33, 1000, 2)]
for n, (width, height, k) in enumerate(cases):
    pixels = bytes(rng.randrange(k) if rng.random() < 0.6 else 0 for _ in range(width * height))
    stream = ovxpack.lzw_encode(pixels)
    gif_path = os.path.join(out, "lzw", "P%d.gif" % n)
    write(gif_path, ovxpack.gif_wrap(stream, width, height, [(i, i, i) for i in range(256)]))
    rgb_path = gif_path[:-4] + ".rgb"
    subprocess.run(["gif2rgb", "-1", "-o", rgb_path, gif_path], check=True)
    with open(rgb_path, "rb") as fh:
        expected = fh.read()[0::3]
    write(os.path.join(out, "lzw", "P%d.idx" % n), expected)
    w.add(ovxpack.IMAGES, "P%d" % n, 1, ovxpack.pict_block(width, height, 8, pixels, 1, grey))
    # The same picture through Pillow's encoder.
    img = Image.frombytes("P", (width, height), pixels)
    img.putpalette([c for i in range(256) for c in (i, i, i)])
    buf = io.BytesIO()
    img.save(buf, "GIF", optimize=False, interlace=False)
    pil_stream = gif_stream(buf.getvalue())
    decoded = Image.open(io.BytesIO(buf.getvalue()))
    write(os.path.join(out, "lzw", "G%d.idx" % n), bytes(decoded.getdata()))
    head = struct.pack("<4sIIIIIiiiI", b"PICT", 0, 1, width, height, 8, grey, -1, -1, 40)
    w.add(ovxpack.IMAGES, "G%d" % n, 1, head + pil_stream)
write(os.path.join(out, "lzw.ovx"), w.build())

# ---- PNG round trip through ovxpack ----
png = os.path.join(out, "png")
os.makedirs(png, exist_ok=True)


def save_png(name, mode, size, pixels):
    img = Image.new(mode, size)
    img.putdata(pixels)
    img.save(os.path.join(png, name + ".png"))
    rgba = list(img.convert("RGBA").getdata())
    write(os.path.join(png, name.upper() + ".argb"),
          b"".join(struct.pack("<I", a << 24 | r << 16 | g << 8 | b) for r, g, b, a in rgba))


few = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(40)]
save_png("sprite", "RGBA", (37, 23), [few[rng.randrange(40)] + (rng.choice((0, 80, 255, 255)),) for _ in range(37 * 23)])
save_png("opaque", "RGB", (50, 20), [few[rng.randrange(40)] for _ in range(50 * 20)])
save_png("photo", "RGBA", (64, 48), [(rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(256))
                                     for _ in range(64 * 48)])
save_png("grey", "L", (16, 16), [rng.randrange(256) for _ in range(256)])
manifest = {"images": [
    {"name": "SPRITE", "png": "png/sprite.png", "compression": "lzw"},
    {"name": "OPAQUE", "png": "png/opaque.png", "compression": "lzw", "link": "SPRITE"},
    {"name": "PHOTO", "png": "png/photo.png", "compression": "stored"},
    {"name": "GREY", "png": "png/grey.png", "compression": "lzw"},
    {"name": "LATER", "png": "png/grey.png", "compression": "lzw", "decode_later": True},
    {"name": "SECOND", "png": "png/grey.png", "compression": "lzw", "screens": 2},
]}
with open(os.path.join(out, "images.json"), "w") as fh:
    json.dump(manifest, fh)
write(os.path.join(out, "images.ovx"), ovxpack.pack(manifest, out))

# ---- Fonts, strings, version, positions, blobs, sprites, scenes ----
FONTS = "/usr/share/fonts/truetype/dejavu/"
manifest = {
    "version": {"strings": ["sample", "1.0", ""], "default_language": "@ENG", "default_market": "#AUS",
                "markets": [{"code": "#AUS", "text": "Australia"}, {"code": "#NZL", "text": "New Zealand"}],
                "languages": [{"code": "@ENG", "text": "English", "currency": "$", "minor": "c", "point": "."},
                              {"code": "@FRA", "text": "Francais", "currency": "E", "minor": "c", "point": ",",
                               "default": True}]},
    "images": [{"name": "BG", "png": "png/opaque.png"}],
    "fonts": [
        {"name": "SYSTEM", "ttf": FONTS + "DejaVuSansMono.ttf", "size": 13, "proportional": False},
        {"name": "PROP", "ttf": FONTS + "DejaVuSans.ttf", "size": 18, "colour": True, "kerning": True,
         "spacing": 1, "pairs": [["A", "V", -3], ["A", "W", -2], ["T", "o", -4], ["V", "A", -3]]},
        {"name": "SYMBOLS", "ttf": FONTS + "DejaVuSans.ttf", "size": 30, "first": 36, "last": 38},
    ],
    "strings": [
        {"name": "TITLE", "font": "PROP", "text": "Plain title", "colour_a": 0xFFFF0000,
         "variants": [{"market": "#AUS", "text": "Market title"}, {"language": "@FRA", "text": "Titre"},
                      {"market": "#NZL", "language": "@ENG", "text": "Other market English"}]},
        {"name": "ONLYNZ", "font": "PROP", "text": "x", "variants": []},
        {"name": "WIN", "font": "SYSTEM", "text": "You win %d credits"},
    ],
    "positions": [{"name": "REELS", "x": 120, "y": -40, "third": 7}],
    "blobs": [{"name": "scene.dat", "text": "hello blob"}],
    "sprites": [{"name": "COIN", "base_priority": 9,
                 "frames": [{"object": "BG", "x": 3, "y": 4, "priority": 0x0005FFFF},
                            {"object": "BG", "x": 5, "y": 6, "priority": 7}]}],
    "scenes": [{"name": "SCN_MAIN", "base_priority": 3,
                "items": [{"object": "BG", "x": 10, "y": 20, "priority": 2},
                          {"kind": 1, "index": 0, "flags": -0x40000000, "priority": 0x00200030, "x": 100, "y": 5}]},
               {"name": "SCN_HLP_1", "items": []}],
}
# ONLYNZ exists only for another market: replace its plain entry by a market variant.
manifest["strings"][1] = {"name": "ONLYNZ", "font": "PROP", "text": "x"}
with open(os.path.join(out, "res.json"), "w") as fh:
    json.dump(manifest, fh)
metrics = {}
data = bytearray(ovxpack.pack(manifest, out, metrics))
write(os.path.join(out, "res.ovx"), bytes(data))
# Scene objects that hold scene objects of their own file beside touch areas, the holder written
# between what it holds: an unload frees them in name order.
SCN_BG = {"object": "BG"}
write(os.path.join(out, "nested.ovx"), ovxpack.pack({
    "images": [{"name": "BG", "png": "png/opaque.png"}],
    "scenes": [{"name": "SCN_A_INNER", "items": [SCN_BG]},
               {"name": "SCN_B_HOLDER", "items": [{"kind": ovxpack.SCENES, "object": "SCN_A_INNER"}, {"box": [8, 8]},
                                                {"kind": ovxpack.SCENES, "index": 2}]},
               {"name": "SCN_C_LAST", "items": [SCN_BG, {"box": [4, 4]}]}]}, out))
with open(os.path.join(out, "res.metrics"), "w") as fh:
    for name, f in sorted(metrics["fonts"].items()):
        fh.write("font %s %d %d %d %d %d\n" % (name, f["first"], f["height"], f["flags"], f["spacing"], len(f["widths"])))
        fh.write("widths %s\n" % " ".join(map(str, f["widths"])))
        for a, b, adj in f["pairs"]:
            fh.write("pair %d %d %d\n" % (a, b, adj))

# The glyph strips as the writer rendered them (Pillow's coverage, width and height first): what
# drawn text is compared with.
os.makedirs(os.path.join(out, "fonts"), exist_ok=True)
for item in manifest["fonts"]:
    first, chars, advances, height, strip, pairs = ovxpack.render_font(item, out)
    write(os.path.join(out, "fonts", item["name"] + ".strip"),
          struct.pack("<II", strip.size[0], strip.size[1]) + bytes(strip.getdata()))

# ---- gzip ----
gz = os.path.join(out, "gzip")
payload = bytes(rng.randrange(256) if rng.random() < 0.3 else 65 for _ in range(100000))
write(os.path.join(gz, "plain.out"), payload)
write(os.path.join(gz, "plain.gz"), gzip.compress(payload, mtime=0))
buf = io.BytesIO()
with gzip.GzipFile(filename="named.bin", mode="wb", fileobj=buf, mtime=0) as fh:
    fh.write(payload[:5000])
write(os.path.join(gz, "named.gz"), buf.getvalue())
write(os.path.join(gz, "named.out"), payload[:5000])
raw = zlib.compressobj(9, zlib.DEFLATED, -15)
body = raw.compress(payload[:777]) + raw.flush()
header = bytes([31, 139, 8, 0x04 | 0x08 | 0x10 | 0x02]) + bytes(6) + struct.pack("<H", 300) + bytes(range(44, 44 + 300 % 256)) + \
    bytes(300 - 300 % 256) + b"name\0" + b"a comment\0" + b"\x12\x34"
assert len(header) == 10 + 2 + 300 + 5 + 10 + 2
write(os.path.join(gz, "fields.gz"), header + body + struct.pack("<II", zlib.crc32(payload[:777]), 777))
write(os.path.join(gz, "fields.out"), payload[:777])
src = os.path.join(gz, "tool.out")
write(src, payload[:30000])
with open(os.path.join(gz, "tool.gz"), "wb") as fh:
    subprocess.run(["gzip", "-c", "-n", "-9", src], stdout=fh, check=True)
write(os.path.join(gz, "empty.out"), b"")
write(os.path.join(gz, "empty.gz"), gzip.compress(b"", mtime=0))
