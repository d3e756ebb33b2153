#!/usr/bin/env python3
"""Writes the ROM-database fixtures into OUTDIR: ROM sets, and database files made from them by
tools/make_romdb.py (with and without table, plain and enciphered, with thumbnails from PNG files).
"""
import os
import random
import subprocess
import sys

from PIL import Image

tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
out = os.path.abspath(sys.argv[1])
os.makedirs(out, exist_ok=True)
OTHER_KEY = "00112233445566778899aabbccddeeff"


def run(tool, *args):
    subprocess.run([sys.executable, os.path.join(tools, tool), *args], check=True)


def path(*parts):
    p = os.path.join(out, *parts)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    return p


# Two sets with different contents: four chips of the synthetic image, and a pair made from bytes of
# a seeded generator (a position set and a ZIP archive).
run("make_romset.py", "-", path("sets", "four"), "game", "--numbered")
pair_image = random.Random(19).randbytes(0x800000)
with open(path("sets", "pair.bin"), "wb") as f:
    f.write(pair_image)
run("make_romset.py", path("sets", "pair.bin"), path("sets", "pair"), "game", "--position", "--zip")

# Thumbnails: one of the right size (a gradient with a red corner), one that is scaled.
im = Image.new("RGBA", (256, 128))
for y in range(128):
    for x in range(256):
        im.putpixel((x, y), (255, 0, 0, 255) if x < 8 and y < 8 else (x, 2 * y, 128, 255))
im.save(path("thumb.png"))
Image.new("RGBA", (32, 16), (0, 200, 100, 255)).save(path("small.png"))

run("make_romdb.py", path("table", "gamedb00.bin"),
    "--set", path("sets", "four", "game.000"), "--list", "Four chips", "--title", "Four", "--jurisdiction",
    "Somewhere", "--engineer", "E. Ngineer", "--approved", "yes", "--number", "17", "--base", "5001234",
    "--thumbnail", path("thumb.png"),
    "--set", path("sets", "pair", "game.zip"), "--list", 'Pair "enciphered"\t', "--title", "Pair",
    "--approved", '"no"', "--number", "18", "--base", "6000042", "--thumbnail", path("small.png"), "--encipher")

run("make_romdb.py", path("notable", "gamedb00.bin"), "--no-table", "--key", OTHER_KEY,
    "--set", path("sets", "pair", "game.u86"), "--list", "Pair plain",
    "--set", path("sets", "pair", "game.zip"), "--list", "Pair enciphered", "--encipher")

# Several files in two folders, records without chips, for the order of the list.
for folder, number, names in (("a", 0, ["a0.0", "a0.1"]), ("a", 3, ["a3.0"]), ("b", 0, ["b0.0"])):
    args = [path("order", folder, "gamedb%02d.bin" % number)]
    for name in names:
        args += ["--set", name, "--chips", "0", "--list", name]
    run("make_romdb.py", *args)

with open(path("stamp"), "w") as f:
    f.write(OTHER_KEY + "\n")
