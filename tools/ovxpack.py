#!/usr/bin/env python3
"""ovxpack: writes an OVX resource file ("ZV5MF") from a JSON manifest.

    ovxpack.py MANIFEST.json OUT.ovx [--base DIR] [--metrics OUT.json]

File names in the manifest are taken relative to DIR (default: the manifest's folder). Every entry may carry
"market" ("#XXX") and "language" ("@XXX") to become a variant of its name. Manifest keys:

  version    {"strings": [3 texts], "default_language": "@ENG", "default_market": "#AUS",
              "markets": [{"code", "text"}], "languages": [{"code", "text", "currency", "minor",
              "point", "default": bool}]}
  palettes   [{"name", "colours": [0xAARRGGBB, ...]}]
  images     [{"name", "png": file, "compression": "lzw" | "stored", "screens": 0..3,
              "decode_later": bool, "link": image name}]
  areas      [{"name", "width", "height", "colour"}]             (box images)
  fonts      [{"name", "ttf": file, "size", "first", "last", "proportional", "colour", "alpha",
              "kerning", "spacing", "pairs": [[left, right, adjust], ...], "screens"}]
  strings    [{"name", "font", "text", "colour_a", "colour_b", "format",
              "variants": [{"market", "language", "text"}]}]
             [{"table": JSON file of {name: text}, "font", "colour_a", ...}]
                 a string for each name of the table (taken relative to the manifest's folder)
  positions  [{"name", "x", "y", "third"}]
  blobs      [{"name", "file" | "text" | "hex"}]                  ("." in names is stored as "!")
  sounds     [{"name", "wav" | "midi" | "sf2": file}]
                 the sequencer's sounds: mono WAV (16-bit PCM or IMA ADPCM) and standard MIDI files,
                 and SoundFont 2 banks (the system bank is the one named "SND_SYS_ZV5SOUNDFONT2")
             [{"name", "samples": [WAV files, 16-bit PCM mono], "channels": [[[units, pitch, sample, volume],
               ...], ...], "duration_ms"}]
                 a sample list for the mixer: per channel, entries of a duration in units of 32 output
                 samples, a pitch index (12 plays the sample at its own rate, one semitone a step), the
                 index of the sample (-1 for a rest) and a volume of 0 to 127
  stills     [{"name", "jpeg" | "png": file, "screens"}]            (stored as the files themselves)
  movies     [{"name", "flic": movie manifest (see flicpack.py) | "z5f" | "avi" | "mpg": file,
              "yuv": bool (motion JPEG decoded without colour conversion)}]
  sprites, scenes, reels, motions: [{"name", ...}] as documented at their writers below (reels:
              reel_entry, with symbol strips from PNG files).

With --metrics the writer also records, per font, the glyph widths, kerning pairs and spacing it
stored, and per image the pixels it stored (for tests).
"""
import json
import os
import struct
import sys

import sound_writers

# Section kinds.
IMAGES, SCENES, POSITIONS, FONTS, STRINGS, VERSION, MOVIES, MOTIONS, SOUNDS, PALETTES, SPRITES, BLOBS, REELS = range(1, 14)

ENTRY_HEADER = 48
FLAG_LINK = 0x2
FLAG_SOUND_OFFSET = 0x4
SOUND_SEQUENCER = 4
SOUND_SAMPLES = 1
SAMPLE_FIELD = (1 << 25) - 1  # the 25-bit duration and offset fields of a sample-list entry
FLAG_DECODE_LATER = 0x10
MAX_NAME = 31
LZW_MAX_CODES = 4096


class OvxError(Exception):
    pass


def entry_name(name, market=None, language=None):
    prefix = ""
    for code, mark in ((market, "#"), (language, "@")):
        if code:
            if len(code) != 4 or code[0] != mark:
                raise OvxError("bad code %r for %s" % (code, name))
            prefix += code
    full = prefix + name
    if len(name) > MAX_NAME or len(full.encode("latin-1")) > MAX_NAME:
        raise OvxError("name too long: %s" % full)
    return full


class OvxWriter:
    """Collects entries per section kind and lays the file out."""

    def __init__(self):
        self.sections = {}
        self.names = {}
        self.image_sizes = {}  # image name (upper case) -> (width, height)

    def add(self, kind, name, fmt, data=b"", data_size=0, flags=0, link=0, tail=None):
        """Adds an entry; `tail` bytes follow the kind data, and `link` and `data` may be functions of
        the entry's file offset (for offsets into the file). Returns the entry index."""
        entries = self.sections.setdefault(kind, [])
        entries.append(dict(name=name, fmt=fmt, data=data if callable(data) else bytes(data), size=data_size,
                            flags=flags, link=link, tail=tail or b""))
        index = len(entries) - 1
        stripped = name.lstrip()
        while stripped[:1] in ("#", "@"):
            stripped = stripped[4:]
        self.names.setdefault((kind, stripped.upper()), index)
        return index

    def index_of(self, kind, name):
        key = (kind, name.upper())
        if key not in self.names:
            raise OvxError("no entry %s in section %d" % (name, kind))
        return self.names[key]

    def build(self):
        kinds = sorted(self.sections)
        out = bytearray(100 + 4 * len(kinds))
        out[0:5] = b"ZV5MF"
        struct.pack_into("<I", out, 96, len(kinds))
        for si, kind in enumerate(kinds):
            entries = self.sections[kind]
            section_at = len(out)
            struct.pack_into("<I", out, 100 + 4 * si, section_at)
            out += struct.pack("<II", kind, len(entries)) + bytes(4 * len(entries))
            for ei, e in enumerate(entries):
                while len(out) % 4:
                    out.append(0)
                at = len(out)
                struct.pack_into("<I", out, section_at + 8 + 4 * ei, at)
                link = e["link"](at) if callable(e["link"]) else e["link"]
                name = e["name"].encode("latin-1")
                out += struct.pack("<I32sIIi", e["fmt"], name, e["size"], e["flags"], link)
                data = e["data"](at) if callable(e["data"]) else e["data"]
                out += data + e["tail"]
        while len(out) % 4:
            out.append(0)
        struct.pack_into("<I", out, 8, len(out))
        return bytes(out)


# ---- LZW (GIF's variable-width code stream in length-prefixed sub-blocks) ----

def lzw_encode(data, root=8):
    clear, end = 1 << root, (1 << root) + 1
    out = bytearray()
    acc = nbits = 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, clear + 2, root + 1

    table, nxt, width = reset()
    emit(clear, width)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        emit(table[w], width)
        table[wc] = nxt
        nxt += 1
        if nxt > (1 << width) and width < 12:
            width += 1
        if nxt == LZW_MAX_CODES:
            emit(clear, width)
            table, nxt, width = reset()
        w = bytes([b])
    if w:
        emit(table[w], width)
        # The decoder adds an entry for this code too, and may widen before reading the end code.
        nxt += 1
        if nxt > (1 << width) and width < 12:
            width += 1
    emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    stream = bytearray([root])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        stream += bytes([len(chunk)]) + chunk
    stream.append(0)
    return bytes(stream)


def gif_wrap(stream, width, height, colours):
    """A GIF file around an LZW code stream, with `colours` (up to 256 RGB triples) as its table."""
    table = bytearray()
    for r, g, b in colours[:256]:
        table += bytes([r, g, b])
    table += bytes(3 * (256 - len(colours)))
    head = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + bytes(table)
    descriptor = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    return head + descriptor + stream + b";"


# ---- Images ----

def pict_block(width, height, bpp, pixels, compression, palette_index=-1, alpha=None, transparent=-1):
    """A "PICT" block: 40 header bytes, the pixel data, then the alpha plane if any."""
    data = lzw_encode(pixels) if compression == 1 else pixels
    alpha_data = b""
    if alpha is not None:
        alpha_data = lzw_encode(alpha) if compression == 1 else alpha
    alpha_at = 40 + len(data) if alpha is not None else -1
    head = struct.pack("<4sIIIIIiiiI", b"PICT", 0, compression, width, height, bpp, palette_index, alpha_at,
                       transparent, 40)
    return head + data + alpha_data


def load_png(path):
    from PIL import Image
    img = Image.open(path).convert("RGBA")
    return img.size[0], img.size[1], list(img.getdata())


def image_entry(w, item, base, metrics):
    width, height, rgba = load_png(os.path.join(base, item["png"]))
    name = entry_name(item["name"], item.get("market"), item.get("language"))
    compression = item.get("compression", "lzw")
    flags = (item.get("screens", 0) & 3) << 5
    if item.get("decode_later"):
        flags |= FLAG_DECODE_LATER
    if compression == "lzw":
        colours = sorted({(r, g, b) for r, g, b, a in rgba})
        if len(colours) > 256:
            raise OvxError("%s: %d colours do not fit an 8-bit LZW image; use \"stored\"" % (item["png"], len(colours)))
        index = {c: i for i, c in enumerate(colours)}
        pal = [0xFF000000 | r << 16 | g << 8 | b for r, g, b in colours]
        pal_index = w.add(PALETTES, entry_name(item["name"][:27] + "_PAL"), 1,
                          struct.pack("<4sI", b"PALT", len(pal)) + struct.pack("<%dI" % len(pal), *pal))
        pixels = bytes(index[(r, g, b)] for r, g, b, a in rgba)
        alphas = bytes(a for r, g, b, a in rgba)
        alpha = alphas if any(a != 255 for a in alphas) else None
        block = pict_block(width, height, 8, pixels, 1, pal_index, alpha)
    elif compression == "stored":
        pixels = b"".join(struct.pack("<I", a << 24 | r << 16 | g << 8 | b) for r, g, b, a in rgba)
        block = pict_block(width, height, 32, pixels, 0)
    else:
        raise OvxError("unknown compression %r" % compression)
    index = w.add(IMAGES, name, 1, block, flags=flags)
    w.image_sizes[item["name"].upper()] = (width, height)
    if metrics is not None:
        metrics.setdefault("images", {})[item["name"].upper()] = {
            "width": width, "height": height,
            "argb": [a << 24 | r << 16 | g << 8 | b for r, g, b, a in rgba]}
    return index


# ---- Fonts ----

def render_font(item, base):
    """Glyph widths, the strip (8-bit coverage) and kerning pairs of a TrueType font."""
    from PIL import Image, ImageDraw, ImageFont
    path = item["ttf"] if os.path.isabs(item["ttf"]) else os.path.join(base, item["ttf"])
    size = item.get("size", 16)
    font = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.BASIC)
    first, last = item.get("first", 32), item.get("last", 126)
    chars = [chr(c) for c in range(first, last + 1)]
    ascent, descent = font.getmetrics()
    height = ascent + descent
    proportional = item.get("proportional", True)
    advances = [int(round(font.getlength(c))) for c in chars]
    if not proportional:
        cell = max(advances)
        advances = [cell] * len(advances)
    if max(advances) > 64:
        raise OvxError("font %s: glyphs wider than 64 pixels" % item["name"])
    total = sum(advances)
    strip = Image.new("L", (max(total, 1), height), 0)
    draw = ImageDraw.Draw(strip)
    x = 0
    for c, adv in zip(chars, advances):
        draw.text((x, 0), c, fill=255, font=font)
        x += adv
    pairs = {}
    if item.get("kerning"):
        for a, b, adjust in item.get("pairs", []):
            pairs[(ord(a), ord(b))] = adjust
    return first, chars, advances, height, strip, pairs


def font_entries(w, item, base, metrics):
    first, chars, advances, height, strip, pairs = render_font(item, base)
    colour = item.get("colour", False)
    alpha = item.get("alpha", colour)
    flags = (1 if item.get("proportional", True) else 0) | (2 if colour else 0) | (4 if item.get("kerning") else 0) | \
            (8 if alpha else 0)
    width = strip.size[0]
    coverage = bytes(strip.getdata())
    if colour:
        # Colour glyphs: white with the coverage as alpha.
        pal = [0] + [i << 24 | 0xFFFFFF for i in range(1, 256)]
        pixels = coverage
    else:
        pal = [0, 0xFFFFFFFF] + [0] * 254
        pixels = bytes(1 if v >= 128 else 0 for v in coverage)
    name = item["name"]
    pal_index = w.add(PALETTES, entry_name(name[:26] + "_GPAL"), 1,
                      struct.pack("<4sI", b"PALT", len(pal)) + struct.pack("<%dI" % len(pal), *pal))
    screens = (item.get("screens", 0) & 3) << 5
    strip_index = w.add(IMAGES, entry_name(name[:26] + "_GLYP"), 1,
                        pict_block(width, height, 8, pixels, 1, pal_index), flags=screens)
    n = len(chars)
    xs = []
    x = 0
    for adv in advances:
        xs.append(x)
        x += adv
    # Block: 40 header bytes, x positions, kerning offset table, kerning lists.
    positions_at = 40
    kern_table_at = positions_at + 4 * n if pairs else -1
    lists = bytearray()
    offsets = [0] * n
    lists_at = kern_table_at + 4 * n if pairs else 0
    for i, c in enumerate(range(first, first + n)):
        mine = sorted((b, adj) for (a, b), adj in pairs.items() if a == c)
        if not mine:
            continue
        offsets[i] = lists_at + len(lists)
        lists += struct.pack("<i", len(mine)) + b"".join(struct.pack("<hh", b, adj) for b, adj in mine)
    block = struct.pack("<4sIIiiiIii i", b"FONT", flags, 0, strip_index, first, n, item.get("key", 0),
                        item.get("spacing", 0), positions_at, kern_table_at)
    block += struct.pack("<%di" % n, *xs)
    if pairs:
        block += struct.pack("<%di" % n, *offsets) + bytes(lists)
    index = w.add(FONTS, entry_name(name, item.get("market"), item.get("language")), 1, block)
    if metrics is not None:
        metrics.setdefault("fonts", {})[name.upper()] = {
            "first": first, "widths": advances, "height": height, "flags": flags,
            "spacing": item.get("spacing", 0),
            "pairs": [[a, b, adj] for (a, b), adj in sorted(pairs.items())],
            "coverage_threshold": None if colour else 128}
    return index


# ---- Strings, positions, blobs, areas, version ----

def string_entries(w, item):
    font_index = w.index_of(FONTS, item["font"])
    variants = [dict(text=item["text"])] + item.get("variants", [])
    for v in variants:
        text = v["text"].encode("latin-1")
        data = struct.pack("<iiiIIIIi", 0, FONTS, font_index, item.get("colour_a", 0xFFFFFFFF),
                           item.get("colour_b", 0), item.get("format", 0), 0, len(text))
        # Kind data starts at entry offset 48; the string fields start at 52.
        w.add(STRINGS, entry_name(item["name"], v.get("market"), v.get("language")), 1, data + text + b"\0")


def version_entry(w, item):
    def text32(s):
        return s.encode("latin-1")[:32].ljust(32, b"\0")

    strings = (item.get("strings", []) + ["", "", ""])[:3]
    markets, languages = item.get("markets", []), item.get("languages", [])
    data = b"VERS" + b"".join(text32(s) for s in strings)
    data += item.get("default_language", "@ENG").encode()[:4] + item.get("default_market", "#AUS").encode()[:4]
    data += struct.pack("<Iii", 0, len(languages), len(markets))
    for m in markets:
        data += m["code"].encode()[:4] + text32(m.get("text", ""))
    for l in languages:
        t = bytearray(text32(l.get("text", "")))
        if "currency" in l:
            t[24], t[25], t[26] = (ord(l["currency"]), ord(l.get("minor", "c")), ord(l.get("point", ".")))
        if l.get("default"):
            t[31] = ord("*")
        data += l["code"].encode()[:4] + bytes(t)
    w.add(VERSION, item.get("name", "Version"), 1, data)


# The mode of a scene item that is a box of its own size, never drawn: a touch area.
HIDDEN_BOX = 0xC0000000


def frame_words(w, frame):
    """Nine words of a sprite frame or scene item: {kind, index, motion, w3, priority, w5, w6, x, y}.

    The raw words may be given as they stand ("w3", "priority", "flags", "w6"), or by what the scenes
    read in them: "item_priority" (word 3), "repeat" (a sprite's image frames: the duration in ms) and
    "zoom" (word 4, low and high halves), "mode" (word 5) and "blend" (word 6). A scene's touch area
    is "box": [width, height] (a box item that is never drawn) with "hotspot": the key it gives."""
    kind = frame.get("kind", IMAGES)
    index = w.index_of(kind, frame["object"]) if "object" in frame else frame.get("index", 0)
    motion = w.index_of(MOTIONS, frame["motion"]) if "motion" in frame else -1
    word4 = frame.get("priority", (frame.get("repeat", 0) & 0xFFFF) | (frame.get("zoom", 0) & 0xFFFF) << 16)
    mode = frame.get("flags", frame.get("mode", 0))
    blend = frame.get("w6", frame.get("blend", 0))
    if "box" in frame:
        width, height = frame["box"]
        word4 = (width & 0xFFFF) | (height & 0xFFFF) << 16
        mode |= HIDDEN_BOX
    if "hotspot" in frame:
        blend = (blend & 0xFFFF) | (frame["hotspot"] & 0xFFFF) << 16
    return struct.pack("<iiiiIIIii", kind, index, motion, frame.get("w3", frame.get("item_priority", 0)),
                       word4 & 0xFFFFFFFF, mode & 0xFFFFFFFF, blend & 0xFFFFFFFF, frame.get("x", 0), frame.get("y", 0))


def spin_steps(spin):
    """The steps of a reel's spin: {"axis": "x" | "y", "distance": pixels, "speed": pixels a step,
    "ms": step duration (33)}. The strip speeds up over the first steps, runs at `speed`, and lands
    exactly on `distance` (a whole number of symbols, as reels require)."""
    distance, speed, ms = spin["distance"], spin["speed"], spin.get("ms", 33)
    if speed <= 0 or distance == 0:
        raise OvxError("a spin needs a speed above 0 and a distance")
    sign = 1 if distance > 0 else -1
    offsets, at, step = [], 0, 0
    while at < abs(distance):
        step = min(step + max(speed // 4, 1), speed)
        at = min(at + step, abs(distance))
        offsets.append(sign * at)
    y = spin.get("axis", "y") == "y"
    return [[ms, 1, 0 if y else o, o if y else 0, 0, 0] for o in offsets]


def reel_entry(w, r, base, metrics):
    """A reel: {"name", "motion", "mode", "blend"} and either its strip entries as they stand,
    "strips": [{"kind", "object", "dx", "dy"}], or its symbols, "symbols": [image name or
    {"name", "png", "compression"}], with "visible" symbols in the window (default 1) along "axis"
    ("y": a column, the default; "x": a row). Symbols are laid out so that the reel's strip index i
    is symbols[i]: symbols 0 to visible-1 start in the window, the rest before it."""
    if "symbols" in r:
        names = []
        for sym in r["symbols"]:
            if isinstance(sym, str):
                names.append(sym)
                continue
            if sym["name"] not in w.image_sizes:
                image_entry(w, dict(sym, screens=sym.get("screens", 3)), base, metrics)
            names.append(sym["name"])
        if not names:
            raise OvxError("reel %s has no symbols" % r["name"])
        sizes = {w.image_sizes.get(n.upper()) for n in names}
        if len(sizes) != 1 or None in sizes:
            raise OvxError("reel %s: symbols must be images of one size" % r["name"])
        width, height = sizes.pop()
        visible = r.get("visible", 1)
        if not 1 <= visible < len(names):
            raise OvxError("reel %s: %d visible of %d symbols" % (r["name"], visible, len(names)))
        column = r.get("axis", "y") == "y"
        size = height if column else width
        before = len(names) - visible
        order = names[visible:] + names[:visible]
        strips = [{"object": n, "dx": 0 if column else (i - before) * size, "dy": (i - before) * size if column else 0}
                  for i, n in enumerate(order)]
    else:
        strips = r.get("strips", [])
    data = b"".join(struct.pack("<5i", s.get("kind", IMAGES), w.index_of(s.get("kind", IMAGES), s["object"]),
                                s.get("dx", 0), s.get("dy", 0), 0) for s in strips)
    motion = w.index_of(MOTIONS, r["motion"]) if "motion" in r else -1
    w.add(REELS, entry_name(r["name"]), 1,
          struct.pack("<iiIIii", 0, len(strips), r.get("mode", 0) & 0xFFFFFFFF, r.get("blend", 0) & 0xFFFFFFFF, 0,
                      motion) + data)


def table_strings(item, folder):
    """The strings of a table file: one per name, each with the table item's other fields."""
    with open(os.path.join(folder, item["table"])) as fh:
        table = json.load(fh)
    if not isinstance(table, dict) or not all(isinstance(t, str) for t in table.values()):
        raise OvxError("string table %s is not an object of texts" % item["table"])
    fields = {k: v for k, v in item.items() if k != "table"}
    return [dict(fields, name=name, text=text) for name, text in table.items()]


def pack(manifest, base, metrics=None, manifest_folder=None):
    w = OvxWriter()
    if "version" in manifest:
        version_entry(w, manifest["version"])
    for p in manifest.get("palettes", []):
        cols = p["colours"]
        w.add(PALETTES, entry_name(p["name"], p.get("market"), p.get("language")), 1,
              struct.pack("<4sI", b"PALT", len(cols)) + struct.pack("<%dI" % len(cols), *cols))
    images = {}
    for item in manifest.get("images", []):
        images[item["name"]] = image_entry(w, item, base, metrics)
    for item in manifest.get("images", []):
        if "link" in item:
            e = w.sections[IMAGES][images[item["name"]]]
            e["flags"] |= FLAG_LINK
            e["link"] = w.index_of(IMAGES, item["link"])
    for a in manifest.get("areas", []):
        w.add(IMAGES, entry_name(a["name"], a.get("market"), a.get("language")), 2,
              struct.pack("<iiI", a["width"], a["height"], a.get("colour", 0xFF000000)))
    for item in manifest.get("fonts", []):
        font_entries(w, item, base, metrics)
    for item in manifest.get("strings", []):
        for s in table_strings(item, manifest_folder or base) if "table" in item else [item]:
            string_entries(w, s)
    for p in manifest.get("positions", []):
        w.add(POSITIONS, entry_name(p["name"], p.get("market"), p.get("language")), 1,
              struct.pack("<ii", p["x"], p["y"]), link=p.get("third", 0))
    for item in manifest.get("sounds", []):
        sound_entry(w, item, base)
    for b in manifest.get("blobs", []):
        if "file" in b:
            with open(os.path.join(base, b["file"]), "rb") as fh:
                data = fh.read()
        elif "hex" in b:
            data = bytes.fromhex(b["hex"])
        else:
            data = b["text"].encode("latin-1")
        w.add(BLOBS, entry_name(b["name"].replace(".", "!")), 1, data, data_size=len(data))
    # Stills and movies come before the sprites and scenes that may show them.
    for item in manifest.get("stills", []):
        still_entry(w, item, base)
    for item in manifest.get("movies", []):
        movie_entry(w, item, base)
    # Motions: {"name", "steps": [[ms, 1, x, y, 0, 0], ...], "word": repeat count}, or a reel's spin
    # {"name", "spin": {...}} (see spin_steps).
    for m in manifest.get("motions", []):
        rows = spin_steps(m["spin"]) if "spin" in m else m.get("steps", [])
        steps = b"".join(struct.pack("<6i", *s) for s in rows)
        w.add(MOTIONS, entry_name(m["name"]), 1, struct.pack("<iii", 0, len(rows), m.get("word", 0)) + steps)
    # Sprites: {"name", "format": 1|2, "base_priority", "word": repeat count, "frames": [frame, ...]}
    for s in manifest.get("sprites", []):
        frames = b"".join(frame_words(w, f) for f in s.get("frames", []))
        w.add(SPRITES, entry_name(s["name"]), s.get("format", 1),
              struct.pack("<iiii", 0, len(s.get("frames", [])), s.get("word", 0), s.get("base_priority", 0)) + frames)
    # Reels before the scenes that may hold them.
    for r in manifest.get("reels", []):
        reel_entry(w, r, base, metrics)
    # Scenes: {"name", "base_priority", "word": repeat count, "items": [frame, ...]}
    for s in manifest.get("scenes", []):
        items = b"".join(frame_words(w, f) for f in s.get("items", []))
        w.add(SCENES, entry_name(s["name"]), 1,
              struct.pack("<iiii", 0, len(s.get("items", [])), s.get("word", 0), s.get("base_priority", 0)) + items)
    return w.build()


# ---- Stills and movies: the files' bytes as the entries' data ----

FLAG_RAW_YUV = 0x80


def read_bytes(base, name):
    with open(os.path.join(base, name), "rb") as fh:
        return fh.read()


def still_entry(w, item, base):
    kind = "jpeg" if "jpeg" in item else "png"
    data = read_bytes(base, item[kind])
    w.add(IMAGES, entry_name(item["name"], item.get("market"), item.get("language")), 3 if kind == "jpeg" else 4,
          data, data_size=len(data),
          flags=(item.get("screens", 0) & 3) << 5 | (FLAG_RAW_YUV if kind == "jpeg" and item.get("yuv") else 0))


def movie_entry(w, item, base):
    if "flic" in item:
        import flicpack
        movie = item["flic"]
        if isinstance(movie, str):
            with open(os.path.join(base, movie)) as fh:
                movie = json.load(fh)
        try:
            data, fmt = flicpack.write_movie(movie)[0], 1
        except flicpack.FlicError as e:
            raise OvxError("%s: %s" % (item["name"], e))
    elif "z5f" in item:
        data, fmt = read_bytes(base, item["z5f"]), 1
    elif "avi" in item:
        data, fmt = read_bytes(base, item["avi"]), 2
    else:
        data, fmt = read_bytes(base, item["mpg"]), 3
    w.add(MOVIES, entry_name(item["name"], item.get("market"), item.get("language")), fmt, data, data_size=len(data),
          flags=FLAG_RAW_YUV if item.get("yuv") else 0)


# ---- Sounds ----

SOUND_MAGIC = {"wav": (b"RIFF", "a WAV file"), "midi": (b"MThd", "a standard MIDI file"),
               "sf2": (b"RIFF", "a SoundFont 2 bank")}


def pcm16_mono(path):
    import wave
    with wave.open(path, "rb") as f:
        if f.getnchannels() != 1 or f.getsampwidth() != 2:
            raise OvxError("%s: a sample must be 16-bit mono PCM" % path)
        frames = f.readframes(f.getnframes())
    return frames


def sample_list(channels, samples):
    """The mixer's block as a function of the entry's file offset (its sample offsets count from the
    start of the file)."""
    size = 4 + 4 * len(channels) + sum(8 * (len(c) + 1) for c in channels) + sum(4 + len(p) for p in samples)
    for entries in channels:
        for units, pitch, sample, volume in entries:
            if not (0 < units <= SAMPLE_FIELD and 0 <= pitch <= 24 and 0 <= volume <= 127 and sample < len(samples)):
                raise OvxError("sample-list entry %r out of range" % ([units, pitch, sample, volume],))

    def block(at):
        if at + ENTRY_HEADER + size > SAMPLE_FIELD:
            raise OvxError("sample data past 32 MiB into the file cannot be reached by a sample list")
        return sound_writers.sample_list_block(channels, samples, at + ENTRY_HEADER)
    return block


def sound_entry(w, item, base):
    name = entry_name(item["name"], item.get("market"), item.get("language"))
    if "samples" in item:
        channels = item.get("channels", [])
        if not 1 <= len(channels) <= 16:
            raise OvxError("%s: a sample list has 1 to 16 channels" % name)
        samples = [pcm16_mono(os.path.join(base, f)) for f in item["samples"]]
        duration = (int(item.get("duration_ms", 0)) + 9) // 10
        if not 0 <= duration <= 0xFFFF:
            raise OvxError("%s: duration out of range" % name)
        w.add(SOUNDS, name, SOUND_SAMPLES, sample_list(channels, samples),
              flags=FLAG_SOUND_OFFSET | duration << 16, link=lambda at: at + ENTRY_HEADER)
        return
    kinds = [k for k in SOUND_MAGIC if k in item]
    if len(kinds) != 1:
        raise OvxError("%s: a sound names one of wav, midi, sf2 or samples" % name)
    data = read_bytes(base, item[kinds[0]])
    magic, what = SOUND_MAGIC[kinds[0]]
    if data[:4] != magic:
        raise OvxError("%s: %s is not %s" % (name, item[kinds[0]], what))
    w.add(SOUNDS, name, SOUND_SEQUENCER, data, data_size=len(data))


def main(argv):
    args = argv[1:]
    options = {}
    for option in ("--metrics", "--base"):
        if option in args:
            i = args.index(option)
            options[option] = args[i + 1]
            del args[i:i + 2]
    metrics_path = options.get("--metrics")
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(args[0]) as fh:
        manifest = json.load(fh)
    metrics = {} if metrics_path else None
    try:
        base = options.get("--base", os.path.dirname(os.path.abspath(args[0])))
        data = pack(manifest, base, metrics, os.path.dirname(os.path.abspath(args[0])))
    except (OvxError, OSError, KeyError, ValueError) as e:
        sys.stderr.write("ovxpack: %s\n" % e)
        return 1
    with open(args[1], "wb") as fh:
        fh.write(data)
    if metrics_path:
        with open(metrics_path, "w") as fh:
            json.dump(metrics, fh)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
