#!/usr/bin/env python3
"""Draws the sample game's thumbnail for the ROM selection screen (256 x 128 PNG): three reels on a
blue ground under the game's name.

    make_thumbnail.py OUT.png
"""
import sys

from PIL import Image, ImageDraw, ImageFont

im = Image.new("RGBA", (256, 128), (20, 30, 90, 255))
d = ImageDraw.Draw(im)
for y in range(128):
    d.line([(0, y), (255, y)], fill=(20, 30 + y // 2, 90 + y, 255))
symbols = [((220, 40, 40), "7"), ((240, 200, 30), "$"), ((40, 180, 70), "*")]
for i, (colour, mark) in enumerate(symbols):
    x = 28 + i * 72
    d.rectangle([x, 40, x + 56, 112], fill=(250, 250, 240, 255), outline=(0, 0, 0, 255), width=2)
    d.ellipse([x + 10, 56, x + 46, 92], fill=colour + (255,))
    d.text((x + 24, 66), mark, fill=(255, 255, 255, 255), font=ImageFont.load_default())
d.text((8, 10), "ZV5 SAMPLE GAME", fill=(255, 255, 0, 255), font=ImageFont.load_default())
im.save(sys.argv[1])
