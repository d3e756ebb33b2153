#!/usr/bin/env python3
"""Writes the movie fixtures of the media tests into the folder given as the argument.

MPEG-1 streams come from ffmpeg's encoder; each gets ffmpeg's own decode (rawvideo yuv420p, display
order, the integer IDCT) as its reference. Motion-JPEG AVIs come from ffmpeg too; their reference is
djpeg's decode of every frame, taken out of the AVI by a RIFF walk written here. A D-picture stream,
which ffmpeg cannot encode, is written bit by bit with its expected picture.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_media import (avi_video_frames, mjpeg_avi, png_pixels, png_with_text,  # noqa: E402
                           progressive_jpeg, replace_frames, with_empty_scans)

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


# name, size, frames, source filter, encoder options
SOURCE = "testsrc2=size={size}:rate=25,scroll=h=0.011:v=0.007"
NOISY = "testsrc2=size={size}:rate=25,noise=alls=40:allf=t,scroll=h=0.02:v=-0.013"
FAST = "mandelbrot=size={size}:rate=25,scroll=h=0.045:v=0.03"
STILL = ("color=c=0x3060A0:size={size}:rate=25,drawbox=x=16:y=16:w=16:h=16:color=yellow:t=fill,"
         "drawbox=x=40:y=8:w=8:h=24:color=white:t=fill")
# A white bar at 8 x the picture's number: every picture of a short loop can be told from the others.
NUMBERED = ("testsrc2=size={size}:rate=25,format=yuv420p,"
            "geq=lum='if(between(X\\,8*N\\,8*N+7)\\,235\\,lum(X\\,Y))':cb='cb(X\\,Y)':cr='cr(X\\,Y)'")
INTRA_MATRIX = ",".join(str(8 + (i * 7) % 50) for i in range(64))
INTER_MATRIX = ",".join(str(12 + (i * 5) % 40) for i in range(64))
MPEG = [
    ("cif_ibbp", "176x144", 30, SOURCE, ["-q:v", "4", "-g", "12", "-bf", "2"]),
    ("odd_100x50", "100x50", 24, SOURCE, ["-q:v", "5", "-g", "9", "-bf", "2"]),
    ("odd_90x70_ip", "90x70", 20, SOURCE, ["-q:v", "3", "-g", "10", "-bf", "0"]),
    ("noisy_q1", "160x120", 12, NOISY, ["-q:v", "1", "-qmin", "1", "-g", "6", "-bf", "1"]),
    ("coarse_q31", "176x144", 20, SOURCE, ["-q:v", "31", "-qmin", "31", "-g", "15", "-bf", "2"]),
    ("matrices", "128x96", 18, NOISY, ["-q:v", "3", "-g", "9", "-bf", "2",
                                        "-intra_matrix", INTRA_MATRIX, "-inter_matrix", INTER_MATRIX]),
    ("fast_motion", "320x240", 16, FAST, ["-q:v", "4", "-g", "16", "-bf", "2", "-me_range", "64"]),
    ("intra_only", "64x48", 6, NOISY, ["-q:v", "2", "-g", "1"]),
    ("vga_ibbp", "640x480", 12, SOURCE, ["-q:v", "5", "-g", "12", "-bf", "2"]),
    ("still_skipped", "64x48", 8, STILL, ["-q:v", "2", "-g", "8", "-bf", "0"]),
    # A loop shorter than the player's queue reaches: I B B every three pictures.
    ("short_ibb", "64x48", 7, NUMBERED, ["-q:v", "2", "-g", "3", "-bf", "2"]),
]

manifest = []
for name, size, frames, source, options in MPEG:
    mpg = os.path.join(out, name + ".mpg")
    ffmpeg("-f", "lavfi", "-i", source.format(size=size), "-frames:v", str(frames), "-c:v", "mpeg1video",
           *options, "-f", "mpeg1video", mpg)
    ffmpeg("-idct", "int", "-i", mpg, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
           os.path.join(out, name + ".yuv"))
    w, h = size.split("x")
    manifest.append("mpeg %s %s %s %d" % (name, w, h, frames))


# ---- D pictures ----------------------------------------------------------------------------------

class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]

    def code(self, text):
        self.bits += [int(c) for c in text if c in "01"]

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def start(self, code):
        self.align()
        self.put(0x000001, 24)
        self.put(code, 8)

    def data(self):
        self.align()
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


DC_LUMA = {0: "100", 1: "00", 2: "01", 3: "101", 4: "110", 5: "1110", 6: "11110", 7: "111110", 8: "1111110"}
DC_CHROMA = {0: "00", 1: "01", 2: "10", 3: "110", 4: "1110", 5: "11110", 6: "111110", 7: "1111110", 8: "11111110"}


def dc_differential(bits, diff, table):
    size = abs(diff).bit_length()
    bits.code(table[size])
    if size:
        bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)


def d_picture_stream(width, height, pictures):
    """A stream of D pictures; each block's DC value comes from a formula. Returns (stream, planes)."""
    cols, rows = (width + 15) // 16, (height + 15) // 16
    b = Bits()
    b.start(0xB3)
    b.put(width, 12); b.put(height, 12); b.put(1, 4); b.put(3, 4); b.put(0x3FFFF, 18); b.put(1, 1)
    b.put(20, 10); b.put(0, 1); b.put(0, 1); b.put(0, 1)
    b.start(0xB8)
    b.put(0, 25); b.put(1, 1); b.put(0, 1)
    expected = []
    for t in range(pictures):
        b.start(0x00)
        b.put(t, 10); b.put(4, 3); b.put(0xFFFF, 16); b.put(0, 1)
        y = bytearray(cols * 16 * rows * 16)
        cb = bytearray(cols * 8 * rows * 8)
        cr = bytearray(cols * 8 * rows * 8)
        for row in range(rows):
            b.start(row + 1)
            b.put(10, 5); b.put(0, 1)
            pred = [128, 128, 128]
            for col in range(cols):
                b.code("1")  # address increment 1
                b.code("1")  # macroblock type: intra
                for blk in range(6):
                    comp = 0 if blk < 4 else blk - 3
                    value = (37 * (row + 1) + 53 * col + 29 * blk + 61 * t) % 256
                    dc_differential(b, value - pred[comp], DC_CHROMA if comp else DC_LUMA)
                    pred[comp] = value
                    if blk < 4:
                        for yy in range(8):
                            for xx in range(8):
                                py = row * 16 + (blk >> 1) * 8 + yy
                                px = col * 16 + (blk & 1) * 8 + xx
                                y[py * cols * 16 + px] = value
                    else:
                        plane = cb if blk == 4 else cr
                        for yy in range(8):
                            for xx in range(8):
                                plane[(row * 8 + yy) * cols * 8 + col * 8 + xx] = value
                b.code("1")  # end of macroblock
        expected.append(bytes(y) + bytes(cr) + bytes(cb))
    b.start(0xB7)
    return b.data(), expected


stream, planes = d_picture_stream(48, 32, 3)
with open(os.path.join(out, "d_pictures.mpg"), "wb") as f:
    f.write(stream)
with open(os.path.join(out, "d_pictures.yv12"), "wb") as f:
    f.write(b"".join(planes))
manifest.append("dpic d_pictures 48 32 3")


# ---- Motion vectors at their limits, written by hand ----------------------------------------------

def sequence_header(b, width, height):
    b.start(0xB3)
    b.put(width, 12); b.put(height, 12); b.put(1, 4); b.put(3, 4); b.put(0x3FFFF, 18); b.put(1, 1)
    b.put(20, 10); b.put(0, 1); b.put(0, 1); b.put(0, 1)
    b.start(0xB8)
    b.put(0, 25); b.put(1, 1); b.put(0, 1)


def picture_header(b, number, kind, full_pel=0, f_code=1):
    b.start(0x00)
    b.put(number, 10); b.put(kind, 3); b.put(0xFFFF, 16)
    if kind == 2:
        b.put(full_pel, 1); b.put(f_code, 3)
    b.put(0, 1)


MOTION = {0: "1", 1: "01", 2: "001", 3: "0001", 4: "000011", 5: "0000101", 6: "0000100", 7: "0000011",
          8: "000001011", 9: "000001010", 10: "000001001", 11: "0000010001", 12: "0000010000",
          13: "0000001111", 14: "0000001110", 15: "0000001101", 16: "0000001100"}


def motion_code(b, code):
    b.code(MOTION[abs(code)])
    if code:
        b.put(1 if code < 0 else 0, 1)


def shift_planes(planes, cols, rows, mb, dx2, dy2):
    """Copies macroblock mb of the reference moved by a whole-sample vector (half units, even)."""
    y, cr, cb = [bytearray(p) for p in planes]
    w = cols * 16
    mx, my = (mb % cols) * 16, (mb // cols) * 16
    for yy in range(16):
        for xx in range(16):
            y[(my + yy) * w + mx + xx] = planes[0][(my + yy + dy2 // 2) * w + mx + xx + dx2 // 2]
    cdx, cdy = int(dx2 / 2), int(dy2 / 2)  # chroma vector: the luma one halved towards zero
    assert cdx % 2 == 0 and cdy % 2 == 0
    for plane, src in ((cr, planes[1]), (cb, planes[2])):
        for yy in range(8):
            for xx in range(8):
                plane[(my // 2 + yy) * (w // 2) + mx // 2 + xx] = \
                    src[(my // 2 + yy + cdy // 2) * (w // 2) + mx // 2 + xx + cdx // 2]
    return bytes(y), bytes(cr), bytes(cb)


def motion_stream():
    """I picture of flat blocks, then P pictures whose vectors wrap at the range's edge, use whole-sample
    units, point outside the reference, and an I picture whose slices come out of order."""
    width, height, cols, rows = 32, 16, 2, 1
    b = Bits()
    sequence_header(b, width, height)
    results = []
    # I picture: every block flat, DC only (intra blocks end with end-of-block "10").
    picture_header(b, 0, 1)
    b.start(1)
    b.put(8, 5); b.put(0, 1)
    y, cr, cb = bytearray(32 * 16), bytearray(16 * 8), bytearray(16 * 8)
    pred = [128, 128, 128]
    for mb in range(2):
        b.code("1")  # address increment
        b.code("1")  # intra
        for blk in range(6):
            comp = 0 if blk < 4 else blk - 3
            value = 20 + 30 * (mb * 6 + blk) % 220
            dc_differential(b, value - pred[comp], DC_CHROMA if comp else DC_LUMA)
            pred[comp] = value
            b.code("10")
            if blk < 4:
                for yy in range(8):
                    for xx in range(8):
                        y[((blk >> 1) * 8 + yy) * 32 + mb * 16 + (blk & 1) * 8 + xx] = value
            else:
                plane = cb if blk == 4 else cr
                for yy in range(8):
                    for xx in range(8):
                        plane[yy * 16 + mb * 8 + xx] = value
    i_planes = (bytes(y), bytes(cr), bytes(cb))
    results.append(("ok", i_planes))

    def p_picture(number, full_pel, code_x):
        picture_header(b, number, 2, full_pel=full_pel, f_code=1)
        b.start(1)
        b.put(8, 5); b.put(0, 1)
        b.code("1"); b.code("001"); motion_code(b, 0); motion_code(b, 0)            # MB 0: copy
        b.code("1"); b.code("001"); motion_code(b, code_x); motion_code(b, 0)       # MB 1: moved

    # Code +16 from a predictor of 0 is 16, one past the top of the range: it wraps to -16 half samples.
    p_picture(1, 0, 16)
    p1 = shift_planes(i_planes, cols, rows, 1, -16, 0)
    results.append(("ok", p1))
    # Whole-sample vectors: code -4 means 4 samples, 8 half samples.
    p_picture(2, 1, -4)
    results.append(("ok", shift_planes(p1, cols, rows, 1, -8, 0)))
    # A vector out of the picture: MB 1 moved 17 samples right.
    picture_header(b, 3, 2, full_pel=1, f_code=2)
    b.start(1)
    b.put(8, 5); b.put(0, 1)
    b.code("1"); b.code("001"); motion_code(b, 0); motion_code(b, 0)
    b.code("1"); b.code("001"); motion_code(b, 9); b.put(0, 1); motion_code(b, 0)   # (9-1)*2+0+1 = 17
    results.append(("damaged", "motion vector"))
    # Slices out of order: the same slice twice.
    picture_header(b, 4, 1)
    for _ in range(2):
        b.start(1)
        b.put(8, 5); b.put(0, 1)
        b.code("1"); b.code("1")
        for blk in range(6):
            b.code(DC_CHROMA[0] if blk >= 4 else DC_LUMA[0]); b.code("10")
        b.code("1"); b.code("1")
        for blk in range(6):
            b.code(DC_CHROMA[0] if blk >= 4 else DC_LUMA[0]); b.code("10")
    results.append(("damaged", "out of order"))
    b.start(0xB7)
    return b.data(), results


stream, results = motion_stream()
with open(os.path.join(out, "motion_edges.mpg"), "wb") as f:
    f.write(stream)
with open(os.path.join(out, "motion_edges.txt"), "w") as f:
    for kind, detail in results:
        f.write(("ok\n" if kind == "ok" else "damaged %s\n" % detail))
with open(os.path.join(out, "motion_edges.yv12"), "wb") as f:
    for kind, detail in results:
        if kind == "ok":
            f.write(b"".join(detail))


# ---- Motion JPEG ---------------------------------------------------------------------------------

def strip_dht(jpeg):
    """The same JPEG without its DHT segments (decoders then use the standard tables)."""
    out, pos = bytearray(jpeg[:2]), 2
    while pos + 4 <= len(jpeg):
        marker, length = jpeg[pos:pos + 2], struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        if marker == b"\xff\xda":
            out += jpeg[pos:]
            break
        if marker != b"\xff\xc4":
            out += jpeg[pos:pos + 2 + length]
        pos += 2 + length
    return bytes(out)


def djpeg_rgb(jpeg, scratch, warnings=False):
    """djpeg's decode as red, green, blue; with `warnings`, also one it warned about (status 2)."""
    with open(scratch, "wb") as f:
        f.write(jpeg)
    decoded = subprocess.run(["djpeg", "-pnm", scratch], capture_output=True)
    if decoded.returncode not in ((0, 2) if warnings else (0,)):
        raise RuntimeError("djpeg refuses %s: %s" % (scratch, decoded.stderr))
    ppm = decoded.stdout
    # P6 (or P5 for greyscale) header: magic, width, height, maxval, each followed by whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pixels = ppm[pos + 1:]
    if fields[0] == b"P5":
        pixels = bytes(g for g in pixels for _ in range(3))
    return pixels


MJPEG = [
    ("mjpeg_160x120", "160x120", 8, SOURCE, ["-q:v", "3"], None),
    ("mjpeg_98x62", "98x62", 6, NOISY, ["-q:v", "8"], None),
    ("mjpeg_no_dht", "128x96", 6, SOURCE, ["-q:v", "4", "-huffman", "default"], "strip"),
    ("mjpeg_grey", "64x48", 4, SOURCE, ["-q:v", "4"], "grey"),
    # Frames with tables of their own (optimised per frame) alternate with frames that have none.
    ("mjpeg_mixed_dht", "96x64", 6, NOISY, ["-q:v", "4", "-huffman", "optimal"], "mixed"),
]


def greyscale_jpeg(jpeg):
    """The frame again as a one-component JPEG (ImageMagick)."""
    return subprocess.run(["convert", "jpg:-", "-colorspace", "Gray", "-type", "Grayscale", "jpg:-"],
                          input=jpeg, check=True, capture_output=True).stdout


for name, size, frames, source, options, rewrite in MJPEG:
    avi = os.path.join(out, name + ".avi")
    ffmpeg("-f", "lavfi", "-i", source.format(size=size), "-frames:v", str(frames), "-c:v", "mjpeg",
           "-pix_fmt", "yuvj420p", *options, "-f", "avi", avi)
    data = open(avi, "rb").read()
    jpegs = avi_video_frames(data)
    if rewrite == "strip":
        data = replace_frames(data, [strip_dht(j) for j in jpegs])
    elif rewrite == "mixed":
        plain = avi + ".default.avi"
        ffmpeg("-f", "lavfi", "-i", source.format(size=size), "-frames:v", str(frames), "-c:v", "mjpeg",
               "-pix_fmt", "yuvj420p", "-q:v", "4", "-huffman", "default", "-f", "avi", plain)
        standard = avi_video_frames(open(plain, "rb").read())
        os.remove(plain)
        jpegs = [j if i % 2 == 0 else standard[i] for i, j in enumerate(jpegs)]
        data = replace_frames(data, [j if i % 2 == 0 else strip_dht(j) for i, j in enumerate(jpegs)])
    elif rewrite == "grey":
        jpegs = [greyscale_jpeg(j) for j in jpegs]
        data = replace_frames(data, jpegs)
    with open(avi, "wb") as f:
        f.write(data)
    with open(os.path.join(out, name + ".rgb"), "wb") as f:
        for j in jpegs:
            f.write(djpeg_rgb(j, os.path.join(out, "scratch.jpg")))
    w, h = size.split("x")
    manifest.append("mjpeg %s %s %s %d" % (name, w, h, len(jpegs)))
os.remove(os.path.join(out, "scratch.jpg"))

# A four-component (CMYK) JPEG put in place of every frame of a colour movie: no player converts it.
colour = open(os.path.join(out, "mjpeg_160x120.avi"), "rb").read()
ffmpeg("-f", "lavfi", "-i", SOURCE.format(size="160x120"), "-frames:v", "1", os.path.join(out, "scratch.png"))
subprocess.run(["convert", os.path.join(out, "scratch.png"), "-colorspace", "CMYK",
                os.path.join(out, "scratch.jpg")], check=True)
cmyk = open(os.path.join(out, "scratch.jpg"), "rb").read()
with open(os.path.join(out, "mjpeg_cmyk.avi"), "wb") as f:
    f.write(replace_frames(colour, [cmyk] * len(avi_video_frames(colour))))
os.remove(os.path.join(out, "scratch.jpg"))
os.remove(os.path.join(out, "scratch.png"))

# Pictures that cost far more than their size: text chunks that inflate to 2 GB, before and after the
# image data (ImageMagick's decode of each must be the pixels written), and a progressive JPEG with
# 10,000 scans without data, as a still and as every frame of a movie (djpeg must accept the JPEG).
hostile = os.path.join(out, "hostile")
os.makedirs(hostile, exist_ok=True)
for where in ("before", "after"):
    path = os.path.join(hostile, "text_%s_idat.png" % where)
    with open(path, "wb") as f:
        f.write(png_with_text(where))
    rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    assert rgba == png_pixels(), "ImageMagick reads another picture from " + path
with open(os.path.join(hostile, "png_pixels.rgba"), "wb") as f:
    f.write(rgba)
picture = progressive_jpeg()
scans = with_empty_scans(picture, 10000)
# A few empty scans more than the encoder wrote are still a picture: djpeg's, with alpha 255.
with open(os.path.join(hostile, "few_empty_scans.jpg"), "wb") as f:
    f.write(with_empty_scans(picture, 40))
with open(os.path.join(hostile, "few_empty_scans.rgba"), "wb") as f:
    rgb = djpeg_rgb(with_empty_scans(picture, 40), os.path.join(hostile, "scratch.jpg"), warnings=True)
    assert len(rgb) == 1024 * 1024 * 3
    f.write(b"".join(rgb[i:i + 3] + b"\xff" for i in range(0, len(rgb), 3)))
os.remove(os.path.join(hostile, "scratch.jpg"))
with open(os.path.join(hostile, "empty_scans.jpg"), "wb") as f:
    f.write(scans)
# djpeg warns of the empty scans' missing data (status 2) and decodes the whole picture.
assert len(djpeg_rgb(scans, os.path.join(hostile, "scratch.jpg"), warnings=True)) == 1024 * 1024 * 3
os.remove(os.path.join(hostile, "scratch.jpg"))
with open(os.path.join(hostile, "empty_scans.avi"), "wb") as f:
    f.write(mjpeg_avi([scans] * 3, os.path.join(hostile, "scratch.avi")))
os.remove(os.path.join(hostile, "scratch.avi"))

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
