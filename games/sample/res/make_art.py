#!/usr/bin/env python3
"""Draws the sample game's pictures into the folder given as argument: a 640x480 background,
three 48x48 sprites with transparent surroundings and a 640x440 attract card. Few colours each, so
they pack as LZW images."""
import os
import sys

from PIL import Image, ImageDraw

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

bg = Image.new("RGB", (640, 480))
d = ImageDraw.Draw(bg)
for y in range(480):
    d.line([(0, y), (639, y)], fill=(10, 20 + y // 4, 90 + y // 5))
for x in range(0, 640, 160):
    d.rectangle([x + 20, 300, x + 139, 419], fill=(240, 240, 230), outline=(200, 160, 40), width=4)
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

# The attract card over the play screen while the machine is idle (it leaves by a transition).
card = Image.new("RGB", (640, 440), (20, 10, 60))
d = ImageDraw.Draw(card)
for r in range(200, 0, -25):
    d.ellipse([320 - r * 3 // 2, 220 - r, 320 + r * 3 // 2, 220 + r], outline=(230, 180, 40), width=6)
d.rectangle([170, 190, 469, 249], fill=(200, 30, 60), outline=(250, 230, 120), width=4)
d.text((262, 212), "PRESS START", fill=(250, 240, 200))
card.save(os.path.join(out, "attract.png"))
