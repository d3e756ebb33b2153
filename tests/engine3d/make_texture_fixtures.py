#!/usr/bin/env python3
"""Writes the fixtures of the texture tests into OUTDIR:

textures.ovx, a resource file whose stills the texture paths name:
  UVTransformTestImg  128 x 128 PNG, 4 x 4 squares of 32 pixels; square (column i, row j from the
                      top) is (40 + 60 i, 40 + 60 j, 200) in RGB (the picture the TestUVTransform
                      scene files name)
  Photo               48 x 32 JPEG of colour blocks
  Wide, Small         300 x 200 and 5 x 3 RGB PNGs of a pattern (resampled to powers of two)
  Solid, Veiled       16 x 16 RGBA PNGs: alpha 255 everywhere, and alpha varying
  Square, Flat        64 x 64 and 128 x 64 RGB PNGs (mipmaps)
  Cloud1              16 x 16 RGB PNG (the game's own picture in place of the engine's)
  Bars                128 x 128 RGB PNG, 4 columns of 32 pixels in the colours BARS (a second
                      picture multiplied into the checker)
with NAME.bgr / NAME.bgra: the pixels as ImageMagick decodes each picture, rows from the top, in
the engine's byte order (blue, green, red[, alpha]); and Wide_512x256.bgr, Small_8x8.bgr: the
bilinear resampling to powers of two by a model of the formula in this script.

uv_animated.ase: UVTransform_Normal.ASE of assimp-testmodels with a U offset track (0.375).
multiply.ase, multiply_animated.ase: the same plane with an "RGB Multiply" map of the checker and
Bars (tiled twice along U); in the second, Bars' U offset has a track (0.125).
reflect.ase: the same plane with only a reflection map of the checker, its vertex normals leaning
out from the middle as on a shallow dome.

frames.ifl, frames.ase: an image list of those stills and a scene whose material shows it.

tga/*.tga: TGA files of each kind the reader takes (written by PIL: true colour of 24 and 32 bits
and 8-bit grey, stored and run-length, rows from the bottom and from the top), each with
NAME.bgr / NAME.bgra as ImageMagick decodes it (grey as three equal channels).

Usage: make_texture_fixtures.py OUTDIR OVXPACK"""
import json
import math
import os
import re
import subprocess
import sys

from PIL import Image


def decode_bgr(path, alpha):
    """The picture as ImageMagick decodes it, in the engine's byte order, rows from the top (a TGA's
    origin is otherwise kept as a property, not applied to the pixels)."""
    return subprocess.run(["convert", path, "-auto-orient", "-depth", "8", ("bgra:-" if alpha else "bgr:-")],
                          check=True, capture_output=True).stdout


def pattern(w, h):
    img = Image.new("RGB", (w, h))
    img.putdata([((x * 7 + y * 3) % 256, (x * x + y * 5) % 256, (x * y + 50) % 256) for y in range(h) for x in range(w)])
    return img


def resample(img, W, H):
    """Bilinear resampling: destination (i, j) reads source x = i w / W, y = j h / H, blending the
    pixel and its right and lower neighbours (clamped at the last), truncated to a byte."""
    w, h = img.size
    src = img.load()
    out = bytearray()
    for j in range(H):
        y = j * h / H
        y0 = int(y)
        y1 = min(y0 + 1, h - 1)
        fy = y - y0
        for i in range(W):
            x = i * w / W
            x0 = int(x)
            x1 = min(x0 + 1, w - 1)
            fx = x - x0
            px = []
            for c in range(3):
                v = fy * ((1 - fx) * src[x0, y1][c] + fx * src[x1, y1][c]) + (1 - fy) * ((1 - fx) * src[x0, y0][c] + fx * src[x1, y0][c])
                px.append(int(v))
            out += bytes([px[2], px[1], px[0]])
    return bytes(out)


BARS = [(255, 255, 255), (255, 128, 64), (64, 255, 128), (128, 64, 255)]


def bitmap_map(slot, name, picture, extra=""):
    return ('\t\t\t*%s {\n\t\t\t\t*MAP_NAME "%s"\n\t\t\t\t*MAP_CLASS "Bitmap"\n\t\t\t\t*BITMAP "%s"\n'
            '%s\t\t\t\t*BITMAP_FILTER SAT\n\t\t\t}\n' % (slot, name, picture, extra))


def with_maps(text, maps):
    """The scene text with its material's diffuse map block replaced by `maps`."""
    start = text.index("\t\t*MAP_DIFFUSE {")
    end = text.index("\t\t}\n", start) + len("\t\t}\n")
    return text[:start] + maps + text[end:]


def dome_normals(text):
    """Each vertex normal leans out from the plane's middle, by its vertex's distance from it."""
    vertices = {}
    for m in re.finditer(r"\*MESH_VERTEX\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)", text):
        vertices[int(m.group(1))] = (float(m.group(2)), float(m.group(3)))

    def lean(m):
        x, y = vertices[int(m.group(1))]
        n = (x / 60, (y + 6.2678) / 60, 1.0)
        length = math.sqrt(sum(c * c for c in n))
        return "*MESH_VERTEXNORMAL %s\t%.4f\t%.4f\t%.4f" % (m.group(1), n[0] / length, n[1] / length, n[2] / length)
    return re.sub(r"\*MESH_VERTEXNORMAL\s+(\d+)\s+\S+\s+\S+\s+\S+", lean, text)


def main():
    out, ovxpack = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    checker = Image.new("RGB", (128, 128))
    checker.putdata([(40 + 60 * (x // 32), 40 + 60 * (y // 32), 200) for y in range(128) for x in range(128)])
    photo = Image.new("RGB", (48, 32))
    photo.putdata([(200 if x < 24 else 30, 40 if y < 16 else 180, 90) for y in range(32) for x in range(48)])
    solid = Image.new("RGBA", (16, 16))
    solid.putdata([(x * 16, y * 16, 128, 255) for y in range(16) for x in range(16)])
    veiled = Image.new("RGBA", (16, 16))
    veiled.putdata([(x * 16, y * 16, 128, (x * 16 + y) % 256) for y in range(16) for x in range(16)])
    pictures = {
        "UVTransformTestImg": (checker, "png"), "Photo": (photo, "jpg"), "Wide": (pattern(300, 200), "png"),
        "Small": (pattern(5, 3), "png"), "Solid": (solid, "png"), "Veiled": (veiled, "png"),
        "Square": (pattern(64, 64), "png"), "Flat": (pattern(128, 64), "png"),
        "Cloud1": (pattern(16, 16), "png"),
    }
    bars = Image.new("RGB", (128, 128))
    bars.putdata([BARS[x // 32] for y in range(128) for x in range(128)])
    pictures["Bars"] = (bars, "png")

    stills = []
    for name, (img, kind) in pictures.items():
        path = os.path.join(out, name + "." + kind)
        img.save(path, quality=95) if kind == "jpg" else img.save(path)
        alpha = img.mode == "RGBA"
        with open(os.path.join(out, name + (".bgra" if alpha else ".bgr")), "wb") as f:
            f.write(decode_bgr(path, alpha))
        stills.append({"name": name, ("jpeg" if kind == "jpg" else "png"): name + "." + kind})
    with open(os.path.join(out, "Wide_512x256.bgr"), "wb") as f:
        f.write(resample(pictures["Wide"][0], 512, 256))
    with open(os.path.join(out, "Small_8x8.bgr"), "wb") as f:
        f.write(resample(pictures["Small"][0], 8, 8))
    manifest = os.path.join(out, "textures.json")
    with open(manifest, "w") as f:
        json.dump({"stills": stills}, f)
    subprocess.run([sys.executable, ovxpack, manifest, os.path.join(out, "textures.ovx"), "--base", out], check=True)

    # An image list of the stills above: a blank line, a line with more after the picture's name and
    # a picture the game lacks among them; and a scene file whose one material shows it.
    with open(os.path.join(out, "frames.ifl"), "w") as f:
        f.write("Solid.png\n\nVeiled.png 3\nMissing.png\nSquare.png\n")
    with open(os.path.join(out, "frames.ase"), "w") as f:
        f.write('*3DSMAX_ASCIIEXPORT 200\n*SCENE {\n\t*SCENE_TICKSPERFRAME 160\n}\n*MATERIAL_LIST {\n'
                '\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME "Flicker"\n\t\t*MAP_DIFFUSE {\n'
                '\t\t\t*MAP_NAME "List"\n\t\t\t*MAP_CLASS "Bitmap"\n\t\t\t*BITMAP "%s"\n'
                '\t\t\t*BITMAP_FILTER Pyramidal\n\t\t}\n\t}\n}\n' % os.path.join(out, "frames.ifl"))

    # The plain TestUVTransform scene with its map's U offset animated: 0.375 all along (the map's
    # own offset stays 0).
    with open("/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_Normal.ASE") as f:
        text = f.read()
    track = ("*UVW_ANGLE 0.0000\n\t\t\t*MAP_ANIMATION {\n\t\t\t\t*UVW_U_OFFSET_TRACK {\n"
             "\t\t\t\t\t*CONTROL_FLOAT_LINEAR {\n\t\t\t\t\t\t*CONTROL_FLOAT_KEY 0 0.375\n"
             "\t\t\t\t\t\t*CONTROL_FLOAT_KEY 16000 0.375\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}")
    with open(os.path.join(out, "uv_animated.ase"), "w") as f:
        f.write(text.replace("*UVW_ANGLE 0.0000", track, 1))

    checker = bitmap_map("MAP_GENERIC", "Checker", "UVTransformTestImg.png")
    for name, bars_extra in (("multiply", "\t\t\t\t*UVW_U_TILING 2.0000\n"),
                             ("multiply_animated", "\t\t\t\t*UVW_U_TILING 2.0000\n" +
                              track.replace("*UVW_ANGLE 0.0000", "").replace("0.375", "0.125").replace("\t\t\t", "\t\t\t\t") + "\n")):
        maps = ('\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME "Both"\n\t\t\t*MAP_CLASS "RGB Multiply"\n' + checker +
                bitmap_map("MAP_GENERIC", "Bars", "Bars.png", bars_extra) + "\t\t}\n")
        with open(os.path.join(out, name + ".ase"), "w") as f:
            f.write(with_maps(text, maps))
    reflect = bitmap_map("MAP_REFLECT", "Mirror", "UVTransformTestImg.png").replace("\t\t\t", "\t\t", 1)
    with open(os.path.join(out, "reflect.ase"), "w") as f:
        f.write(dome_normals(with_maps(text, reflect.replace("\n\t\t\t}\n", "\n\t\t}\n"))))

    tga = os.path.join(out, "tga")
    os.makedirs(tga, exist_ok=True)
    kinds = [("rgb_bottom", "RGB", None, -1), ("rgb_top_rle", "RGB", "tga_rle", 1), ("rgba_top", "RGBA", None, 1),
             ("rgba_bottom_rle", "RGBA", "tga_rle", -1), ("grey", "L", None, -1), ("grey_rle", "L", "tga_rle", 1)]
    for name, mode, compression, orientation in kinds:
        img = Image.new(mode, (37, 23))
        flat = [((x // 4) * 30 % 256, (y * 11) % 256, 90 if x < 20 else 200, 255 - x * 5) for y in range(23) for x in range(37)]
        img.putdata([p[0] for p in flat] if mode == "L" else [p[:len(mode)] for p in flat])
        path = os.path.join(tga, name + ".tga")
        options = {"orientation": orientation}
        if compression:
            options["compression"] = compression
        img.save(path, **options)
        alpha = mode == "RGBA"
        with open(os.path.join(tga, name + (".bgra" if alpha else ".bgr")), "wb") as f:
            f.write(decode_bgr(path, alpha))


if __name__ == "__main__":
    main()
