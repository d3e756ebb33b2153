#!/usr/bin/env python3
"""Writes the drawing fixtures: two input images (as PNG and as raw BGRA) and what ImageMagick makes
of them for each drawing operation the tests check (raw BGRA, one 32-bit pixel 0xAARRGGBB each).

    make_draw_fixtures.py OUTPUT_DIR

Every expected image is ImageMagick's own composition of the same operation on the same PNG input,
so the host's blitter is checked against code nobody here wrote.
"""
import os
import struct
import subprocess
import sys

SRC_W, SRC_H = 48, 40
DST_W, DST_H = 64, 64
KEY = (0xFF, 0x00, 0xFF)  # opaque magenta: the colour key of the keyed cases


def src_pixel(x, y):
    """A gradient with an alpha pattern; a block of key pixels; no other pixel has the key's colour."""
    if 30 <= x < 38 and 4 <= y < 12:
        return KEY + (255,)
    r = (x * 5 + 17) & 0xFF
    g = (y * 6 + 3) & 0xFF
    b = ((x + y) * 3) & 0xFE  # even: never 0xFF with r = 0xFF, g = 0
    alphas = (255, 255, 0, 64, 128, 200, 255, 1, 254)
    a = alphas[(x // 4 + y // 5) % len(alphas)]
    return (r, g, b, a)


def dst_pixel(x, y):
    return ((x * 4) & 0xFF, 255 - ((y * 3) & 0xFF), ((x ^ y) * 4) & 0xFF, 255)


def write_raw(path, w, h, pixel):
    with open(path, "wb") as f:
        for y in range(h):
            for x in range(w):
                r, g, b, a = pixel(x, y)
                f.write(bytes((b, g, r, a)))


def magick(*args):
    subprocess.run(["convert", *args], check=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    write_raw(p("src.bgra"), SRC_W, SRC_H, src_pixel)
    write_raw(p("dst.bgra"), DST_W, DST_H, dst_pixel)
    magick("-size", "%dx%d" % (SRC_W, SRC_H), "-depth", "8", "BGRA:" + p("src.bgra"), p("src.png"))
    magick("-size", "%dx%d" % (DST_W, DST_H), "-depth", "8", "BGRA:" + p("dst.bgra"), p("dst.png"))
    at = ["-geometry", "+8+10"]
    key = "#%02X%02X%02X" % KEY
    # Blits of the source at (8, 10).
    magick(p("dst.png"), "(", p("src.png"), "-alpha", "off", ")", *at, "-compose", "copy", "-composite",
           "-alpha", "on", "-depth", "8", "BGRA:" + p("copy.bgra"))
    magick(p("dst.png"), "(", p("src.png"), "-alpha", "off", "-transparent", key, ")", *at, "-compose", "over",
           "-composite", "-depth", "8", "BGRA:" + p("keyed.bgra"))
    magick(p("dst.png"), p("src.png"), *at, "-compose", "over", "-composite", "-depth", "8", "BGRA:" + p("alpha.bgra"))
    magick(p("dst.png"), "(", p("src.png"), "-alpha", "off", "-alpha", "set", "-channel", "A", "-evaluate", "set",
           "50.196%", "+channel", ")", *at, "-compose", "over", "-composite", "-depth", "8", "BGRA:" + p("const128.bgra"))
    # A fill, a rectangle outline and three lines; coordinates are inclusive for ImageMagick.
    magick(p("dst.png"), "+antialias", "-fill", "#123456", "-draw", "rectangle 10,12 39,29", "-depth", "8",
           "BGRA:" + p("fill.bgra"))
    magick(p("dst.png"), "+antialias", "-fill", "none", "-stroke", "#ABCDEF", "-strokewidth", "1", "-draw",
           "rectangle 5,6 49,39", "-depth", "8", "BGRA:" + p("outline.bgra"))
    magick(p("dst.png"), "+antialias", "-stroke", "#FEDCBA", "-strokewidth", "1", "-draw", "line 3,50 60,50",
           "-draw", "line 30,2 30,60", "-draw", "line 0,0 40,40", "-depth", "8", "BGRA:" + p("lines.bgra"))
    magick(p("dst.png"), "+antialias", "-fill", "#13579B", "-draw", "point 3,4", "-draw", "point 63,63", "-draw",
           "point 0,0", "-depth", "8", "BGRA:" + p("points.bgra"))
    # Conversions between depths.
    magick(p("src.png"), "-alpha", "off", "-depth", "8", "BGR:" + p("src.bgr"))
    magick(p("src.png"), "-alpha", "off", "-define", "bmp:subtype=RGB565", p("src565.bmp"))
    magick(p("src565.bmp"), "-alpha", "off", "-depth", "8", "BGR:" + p("src565.bgr"))
    magick(p("src.png"), "-alpha", "off", "-colors", "40", "-type", "Palette", "-compress", "none", "BMP3:" + p("pal.bmp"))
    magick(p("pal.bmp"), "-alpha", "off", "-depth", "8", "BGR:" + p("pal.bgr"))
    write_yv12(out)
    split_bmp(p("src565.bmp"), p("src565.raw"), None)
    split_bmp(p("pal.bmp"), p("pal.idx"), p("pal.pal"))
    return 0


YUV_W, YUV_H = 32, 16


def write_yv12(out):
    """A planar frame with varied samples, as YV12 (Y, V, U) for the driver and as yuv420p (Y, U, V)
    for ffmpeg, which decodes it to BGRA with the full-range BT.601 factors and one chroma sample
    per 2 x 2 block."""
    samples = lambda n, k: bytes(((i * k * 37 + (i * i) % 251) & 0xFF) for i in range(n))
    y = samples(YUV_W * YUV_H, 3)
    u = samples(YUV_W * YUV_H // 4, 5)
    v = samples(YUV_W * YUV_H // 4, 7)
    open(os.path.join(out, "frame.yv12"), "wb").write(y + v + u)
    open(os.path.join(out, "frame.yuv420p"), "wb").write(y + u + v)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                    "%dx%d" % (YUV_W, YUV_H), "-i", os.path.join(out, "frame.yuv420p"), "-vf",
                    "scale=in_range=full:out_range=full:flags=neighbor+accurate_rnd+full_chroma_int", "-f", "rawvideo",
                    "-pix_fmt", "bgra", os.path.join(out, "frame_yv12.bgra")], check=True)


def split_bmp(path, pixels_out, palette_out):
    """Pixels of a bottom-up BMP (16 bpp with bit fields, or 8 bpp with a palette), top row first."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    header = struct.unpack_from("<I", data, 14)[0]
    w, h, _, bpp = struct.unpack_from("<iiHH", data, 18)
    colours = struct.unpack_from("<I", data, 46)[0] if header >= 40 else 0
    row = ((w * bpp + 31) // 32) * 4
    rows = [data[offset + y * row: offset + y * row + w * bpp // 8] for y in range(abs(h))]
    if h > 0:
        rows.reverse()
    open(pixels_out, "wb").write(b"".join(rows))
    if palette_out:
        n = colours or 256
        table = data[14 + header: 14 + header + 4 * n]
        # 0x00RRGGBB words as the library's palettes hold them (BMP stores B, G, R, 0).
        open(palette_out, "wb").write(table + bytes(4 * (256 - n)))


if __name__ == "__main__":
    sys.exit(main())
