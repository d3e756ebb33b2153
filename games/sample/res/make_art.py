#!/usr/bin/env python3
"""Draws the sample game's pictures into the folder given as argument: a 640x480 background, three
48x48 sprites with transparent surroundings, the reels' five 100x80 symbols and a 640x440 attract
card. Few colours each, so they pack as LZW images."""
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

# The attract card over the play screen while the machine is idle (it leaves by a transition).
card = Image.new("RGB", (640, 440), (20, 10, 60))
d = ImageDraw.Draw(card)
for r in range(200, 0, -25):
    d.ellipse([320 - r * 3 // 2, 220 - r, 320 + r * 3 // 2, 220 + r], outline=(230, 180, 40), width=6)
d.rectangle([170, 190, 469, 249], fill=(200, 30, 60), outline=(250, 230, 120), width=4)
d.text((262, 212), "PRESS START", fill=(250, 240, 200))
card.save(os.path.join(out, "attract.png"))

# The operator's on-screen keyboard: its panel with the 54 keys where the system places them, the
# glow that marks the highlighted key, the picture of a pressed key, the text cursor and the caps
# lock lamp. Each special key has its own glow and pressed picture; the others share one. The
# keyboard's scene in manifest.json lays a touch area of the same size over each key, which gives
# the key's code when it is touched.
KEY_ROWS = [
    (220, [(15, "`"), (58, "1"), (100, "2"), (142, "3"), (183, "4"), (225, "5"), (267, "6"), (309, "7"), (350, "8"),
           (393, "9"), (434, "0"), (475, "-"), (518, "="), (556, "BKSP")]),
    (263, [(16, "ESC"), (70, "q"), (112, "w"), (154, "e"), (194, "r"), (237, "t"), (279, "y"), (321, "u"), (362, "i"),
           (404, "o"), (446, "p"), (488, "["), (529, "]"), (573, "\\")]),
    (307, [(16, "CAPS"), (87, "a"), (128, "s"), (170, "d"), (211, "f"), (254, "g"), (296, "h"), (337, "j"), (379, "k"),
           (421, "l"), (462, ";"), (504, "'"), (551, "ENTER")]),
    (353, [(19, "<"), (61, ">"), (104, "z"), (146, "x"), (188, "c"), (230, "v"), (271, "b"), (313, "n"), (355, "m"),
           (397, ","), (439, "."), (480, "/"), (522, "SPACE")]),
]
KEY_W, KEY_H = 36, 36
WIDE = {"BKSP": 70, "ESC": 46, "CAPS": 62, "ENTER": 80, "SPACE": 110, "\\": 50}
PANEL_Y = 190  # the panel's top on the screen (its scene places it there)


def key_width(label):
    return WIDE.get(label, KEY_W)


panel = Image.new("RGB", (640, 420 - PANEL_Y), (40, 44, 56))
d = ImageDraw.Draw(panel)
d.rectangle([4, 2, 635, 24], fill=(250, 250, 240), outline=(120, 120, 130))  # the text line
for y, keys in KEY_ROWS:
    for x, label in keys:
        top = y - PANEL_Y
        d.rectangle([x, top, x + key_width(label), top + KEY_H], fill=(200, 204, 214), outline=(20, 20, 30), width=2)
        d.text((x + 6, top + 11), label, fill=(10, 10, 20))
panel.save(os.path.join(out, "kbd_panel.png"))


def frame_picture(name, width, colour, alpha):
    img = Image.new("RGBA", (width + 8, KEY_H + 10), (0, 0, 0, 0))
    ImageDraw.Draw(img).rectangle([0, 0, width + 7, KEY_H + 9], outline=colour + (alpha,), width=4)
    img.save(os.path.join(out, name + ".png"))


def pressed_picture(name, width):
    img = Image.new("RGBA", (width + 12, KEY_H + 8), (0, 0, 0, 0))
    ImageDraw.Draw(img).rectangle([6, 4, width + 6, KEY_H + 4], fill=(90, 160, 250, 160))
    img.save(os.path.join(out, name + ".png"))


for name, width in (("key", KEY_W), ("esc", WIDE["ESC"]), ("space", WIDE["SPACE"]), ("arrow", KEY_W),
                    ("backslash", WIDE["\\"]), ("backspace", WIDE["BKSP"]), ("caps", WIDE["CAPS"]),
                    ("enter", WIDE["ENTER"])):
    frame_picture("kbd_glow_" + name, width, (255, 220, 40), 255)
    pressed_picture("kbd_pressed_" + name, width)
cursor = Image.new("RGB", (2, 14), (200, 0, 0))
cursor.save(os.path.join(out, "kbd_cursor.png"))
lamp = Image.new("RGBA", (10, 10), (0, 0, 0, 0))
ImageDraw.Draw(lamp).ellipse([0, 0, 9, 9], fill=(60, 250, 60, 255))
lamp.save(os.path.join(out, "kbd_caps.png"))
