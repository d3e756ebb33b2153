#!/usr/bin/env python3
"""Writes a ROM database file (gamedbNN.bin) from ROM sets.

    make_romdb.py OUT [--no-table] [--key HEX32] --set SET [record options] [--set SET [record options]] ...

SET is one file of a ROM set the host loads: a chip file of a numbered set (game.000) or of a
position set (game.u86), a merged 8 MiB image (game.bi1) or a ZIP archive of chip files. Options
after a --set describe that record:

    --list TEXT --title TEXT --jurisdiction TEXT --engineer TEXT --approved TEXT
    --number N --base VALUE        base value: base index * 1000000 + control version
    --thumbnail PNG                scaled to 256 x 128 when it has another size (needs PIL)
    --encipher                     RC4 over all chips with the key (the default key unless --key)
    --chips N                      declare N chips while storing none (for format tests only)

With the table (the default) the records lie back to back, followed by their offsets and their
count. With --no-table every record takes 16913684 bytes (a header and four chips), so a record
holds at most four chips and the unused chips are zero.
"""
import argparse
import os
import re
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_romset  # noqa: E402  the chip layout of a merged image

CHIP = 0x400000
HEADER = 136468
FIXED_RECORD = HEADER + 4 * CHIP
TEXT = 1024
THUMB_W, THUMB_H = 256, 128
DEFAULT_KEY = "5e1a90c37bd24f68a0e3c91b76d84f25"
POSITIONS = make_romset.POSITIONS


def rc4_keystream_xor(key, data):
    """RC4 over data (bytes-like), one keystream from its first byte."""
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray(data)
    i = j = 0
    for n in range(len(out)):
        i = (i + 1) & 255
        si = s[i]
        j = (j + si) & 255
        sj = s[j]
        s[i] = sj
        s[j] = si
        out[n] ^= s[(si + sj) & 255]
    return bytes(out)


def read_chips(path):
    """The chip images of the set that `path` belongs to, in chip order."""
    base, ext = os.path.splitext(path)
    ext = ext[1:]
    if ext.lower() == "zip":
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            chips = []
            for i in range(1000):
                member = [n for n in names if n.endswith(".%03d" % i)]
                if not member:
                    break
                chips.append(z.read(member[0]))
            if not chips:
                for p in POSITIONS:
                    member = [n for n in names if n.endswith(".u%d" % p)]
                    if not member:
                        break
                    chips.append(z.read(member[0]))
            return chips
    if re.fullmatch(r"bi\d", ext, re.I):
        image = b""
        for d in range(1, 10):
            name = "%s.%s%d" % (base, ext[:2], d)
            if os.path.exists(name):
                image += open(name, "rb").read()
        return make_romset.split_chips(image)
    if ext[:1] in ("u", "U"):
        names = ["%s.%s%d" % (base, ext[0], p) for p in POSITIONS]
    else:
        names = ["%s.%s%02d" % (base, ext[0], i) for i in range(100)]
    chips = []
    for name in names:
        if not os.path.exists(name):
            break
        chips.append(open(name, "rb").read())
    return chips


def thumbnail(png):
    """256 x 128 pixels as blue, green, red, alpha, rows from the top."""
    if not png:
        return bytes(THUMB_W * THUMB_H * 4)
    from PIL import Image
    im = Image.open(png).convert("RGBA")
    if im.size != (THUMB_W, THUMB_H):
        im = im.resize((THUMB_W, THUMB_H), Image.NEAREST)
    r, g, b, a = im.split()
    return Image.merge("RGBA", (b, g, r, a)).tobytes()


def text_field(text):
    data = text.encode("latin-1")[:TEXT - 1]
    return data + bytes(TEXT - len(data))


def header(rec, chip_count):
    h = struct.pack("<III", rec.number, 0, rec.base)
    for t in (rec.list, rec.title, rec.jurisdiction, rec.engineer, rec.approved):
        h += text_field(t)
    h += struct.pack("<i", chip_count) + bytes(260) + thumbnail(rec.thumbnail)
    assert len(h) == HEADER
    return h


def record_parser():
    p = argparse.ArgumentParser(prog="make_romdb.py ... --set SET", add_help=False)
    p.add_argument("set")
    p.add_argument("--list", default=None)
    p.add_argument("--title", default="")
    p.add_argument("--jurisdiction", default="")
    p.add_argument("--engineer", default="")
    p.add_argument("--approved", default="")
    p.add_argument("--number", type=int, default=0)
    p.add_argument("--base", type=int, default=0)
    p.add_argument("--thumbnail", default=None)
    p.add_argument("--encipher", action="store_true")
    p.add_argument("--chips", type=int, default=None)
    return p


def write_sparse(f, data, block=0x10000):
    """Writes data, leaving zero blocks as holes (the file is extended to its end afterwards)."""
    start = f.tell()
    zero = bytes(block)
    for at in range(0, len(data), block):
        piece = data[at:at + block]
        if piece == zero[:len(piece)]:
            f.seek(len(piece), os.SEEK_CUR)
        else:
            f.write(piece)
    if f.tell() > start:
        f.truncate(f.tell())


def build(out, records, table=True, key=DEFAULT_KEY):
    key = bytes.fromhex(key)
    if len(key) != 16:
        raise SystemExit("the key must be 16 bytes (32 hexadecimal digits)")
    offsets = []
    with open(out, "w+b") as f:
        for rec in records:
            if rec.chips is not None:
                chips, count = b"", rec.chips
            else:
                parts = read_chips(rec.set)
                if not parts:
                    raise SystemExit("%s: no chip images found" % rec.set)
                for part in parts:
                    if len(part) != CHIP:
                        raise SystemExit("%s: a chip image must be 4 MiB" % rec.set)
                chips, count = b"".join(parts), len(parts)
                if rec.encipher:
                    chips = rc4_keystream_xor(key, chips)
            if rec.encipher:
                count = -count
            if not table and abs(count) > 4:
                raise SystemExit("%s: a file without table holds at most four chips per record" % rec.set)
            if rec.list is None:
                rec.list = rec.title or os.path.basename(rec.set)
            offsets.append(f.tell())
            write_sparse(f, header(rec, count))
            write_sparse(f, chips)
            if not table:
                f.seek(offsets[-1] + FIXED_RECORD)
                f.truncate(f.tell())
        if table:
            f.write(struct.pack("<%dI" % len(offsets), *offsets))
            f.write(struct.pack("<I", len(offsets)))
        elif 1 <= struct.unpack("<I", last_word(f))[0] <= 600:
            raise SystemExit("the file's last word would be read as a record count; store the chips with a table")


def last_word(f):
    f.flush()
    return os.pread(f.fileno(), 4, os.fstat(f.fileno()).st_size - 4)


def main(argv):
    global_args, groups, current = [], [], None
    for arg in argv:
        if arg == "--set":
            current = []
            groups.append(current)
        elif current is None:
            global_args.append(arg)
        else:
            current.append(arg)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--no-table", action="store_true")
    ap.add_argument("--key", default=DEFAULT_KEY)
    a = ap.parse_args(global_args)
    if not groups:
        ap.error("at least one --set is needed")
    if not a.no_table and len(groups) > 600:
        ap.error("a table holds at most 600 records")
    records = [record_parser().parse_args(g) for g in groups]
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    build(a.out, records, table=not a.no_table, key=a.key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
