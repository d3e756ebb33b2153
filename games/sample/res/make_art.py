#!/usr/bin/env python3
"""Draws the sample game's pictures into the folder given as argument: a 640x480 background, three
48x48 sprites with transparent surroundings and the reels' five 100x80 symbols. Few colours each, so
they pack as LZW images."""
import os
import sys

from PIL import Image, ImageDraw

# Where the game's scenes put the reels (res/manifest.json, SCN_REELS) and the symbols' size.
REEL_X = (140, 270, 400)
REEL_Y = 120
SYMBOL_W, SYMBOL_H = 100, 80
# Each reel symbol on a tile of its own colour: the tile's corners tell the symbols apart.
TILES = {"seven": (250, 235, 200), "bell": (215, 235, 250), "star": (235, 222, 250), "cherry": (222, 248, 222),
         "coin": (250, 222, 222)}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

bg = Image.new("RGB", (640, 480))
d = ImageDraw.Draw(bg)
for y in range(480):
    d.line([(0, y), (639, y)], fill=(10, 20 + y // 4, 90 + y // 5))
# The reels' frames (the reels cover their windows) and the pay line's arrows beside the middle row.
for x in REEL_X:
    d.rectangle([x - 6, REEL_Y - 6, x + SYMBOL_W + 5, REEL_Y + 3 * SYMBOL_H + 5], fill=(200, 160, 40))
mid = REEL_Y + SYMBOL_H + SYMBOL_H // 2
left, right = REEL_X[0] - 10, REEL_X[-1] + SYMBOL_W + 10
d.polygon([(left - 14, mid - 10), (left, mid), (left - 14, mid + 10)], fill=(230, 40, 40))
d.polygon([(right + 14, mid - 10), (right, mid), (right + 14, mid + 10)], fill=(230, 40, 40))
d.rectangle([0, 440, 639, 479], fill=(30, 30, 40))
bg.save(os.path.join(out, "background.png"))


def sprite(name, draw):
    img = Image.new("RGBA", (48, 48), (0, 0, 0, 0))
    draw(ImageDraw.Draw(img))
    img.save(os.path.join(out, name + ".png"))


sprite("coin", lambda d: (d.ellipse([4, 4, 43, 43], fill=(250, 200, 30, 255), outline=(170, 120, 10, 255), width=3),
                          d.text((19, 16), "$", fill=(170, 120, 10, 255))))
sprite("star", lambda d: d.polygon([(24, 2), (30, 18), (46, 18), (33, 28), (38, 45), (24, 35), (10, 45), (15, 28), (2, 18),
                                    (18, 18)], fill=(255, 230, 60, 255), outline=(200, 120, 0, 255)))
sprite("cherry", lambda d: (d.line([(24, 4), (14, 28)], fill=(40, 140, 40, 255), width=3),
                            d.line([(24, 4), (34, 28)], fill=(40, 140, 40, 255), width=3),
                            d.ellipse([4, 24, 24, 44], fill=(210, 20, 40, 255)),
                            d.ellipse([24, 24, 44, 44], fill=(190, 10, 30, 255))))


def symbol(name, draw):
    img = Image.new("RGB", (SYMBOL_W, SYMBOL_H), TILES[name])
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, SYMBOL_W - 1, SYMBOL_H - 1], outline=(120, 120, 130))
    draw(d)
    img.save(os.path.join(out, "sym_" + name + ".png"))


symbol("seven", lambda d: d.polygon([(30, 16), (72, 16), (72, 26), (52, 66), (40, 66), (58, 28), (30, 28)],
                                    fill=(210, 20, 30)))
symbol("bell", lambda d: (d.pieslice([28, 12, 72, 60], 180, 360, fill=(230, 170, 20)),
                          d.rectangle([28, 36, 72, 58], fill=(230, 170, 20)),
                          d.ellipse([44, 56, 56, 68], fill=(150, 100, 10))))
symbol("star", lambda d: d.polygon([(50, 8), (59, 30), (82, 30), (63, 44), (70, 68), (50, 54), (30, 68), (37, 44),
                                    (18, 30), (41, 30)], fill=(250, 210, 30), outline=(190, 120, 0)))
symbol("cherry", lambda d: (d.line([(50, 12), (36, 44)], fill=(40, 140, 40), width=4),
                            d.line([(50, 12), (64, 44)], fill=(40, 140, 40), width=4),
                            d.ellipse([22, 40, 48, 66], fill=(210, 20, 40)),
                            d.ellipse([52, 40, 78, 66], fill=(190, 10, 30))))
symbol("coin", lambda d: (d.ellipse([26, 12, 74, 68], fill=(250, 200, 30), outline=(170, 120, 10), width=4),
                          d.text((46, 32), "$", fill=(170, 120, 10))))
