#!/usr/bin/env python3
"""flicpack: writes palette movies as OVX FLIC containers (.z5f) and as standard FLC files.

    flicpack.py MOVIE.json OUT.z5f [--flc OUT.flc] [--palette OUT.z5p]

The manifest (or the `movie` dictionary of write_movie) holds:

  width, height, fps
  frames     [{"pixels": width x height palette indices (a list, or "hex"),
               "palette": n (switch to palette n of the list from this frame on),
               "alpha": width x height alpha values (alpha container, or pairs),
               "kind": "auto" | "copy" | "clear"}]
  palettes   [[[r, g, b] x 256], ...]   one palette, or a list of up to three
  alpha      "container" (a second container whose frames carry the alpha values) or "pairs"
             (every frame one byte run of (index, alpha) pairs); absent: no alpha
  palette_entry  the .ovx palette entry the loader attaches (-1 none)

Frames are written in the FLC frame layout: the first as a byte run, the others as word-oriented
deltas against the frame before, a frame with a palette switch as a whole byte run again (a 32-bit
player keeps the colours of pixels a delta does not touch). Every frame that changes the palette
also carries a standard 256-colour chunk, so the .flc file plays in any FLC reader; the OVX chunks
(palette list, palette selection, alpha pairs) are skipped by such readers.
"""
import json
import struct
import sys

FRAME_TYPE = 0xF1FA
FLC_MAGIC = 0xAF12
COLOUR_256, DELTA, CLEAR, BYTE_RUN, COPY = 4, 7, 13, 15, 16
PALETTE_LIST, SELECT_PALETTE, ALPHA_RUN = 64, 72, 73
HEADER = 40
FLC_HEADER = 128
MAX_PALETTES = 3


class FlicError(Exception):
    pass


def chunk(kind, data):
    return struct.pack("<IH", 6 + len(data), kind) + data


def frame(chunks):
    body = b"".join(chunks)
    return struct.pack("<IHH8x", 16 + len(body), FRAME_TYPE, len(chunks)) + body


def palette_bgra(palette):
    return b"".join(struct.pack("<BBBB", b, g, r, 255) for r, g, b in palette)


def colour_256(palette):
    # One packet: skip 0, count 0 meaning all 256 colours, 8 bits a sample.
    return chunk(COLOUR_256, struct.pack("<HBB", 1, 0, 0) + bytes(c for rgb in palette for c in rgb))


def palette_list(palettes):
    offsets = [4 + 4 * len(palettes) + 1024 * i for i in range(len(palettes))]
    data = struct.pack("<Hh", 0, len(palettes)) + struct.pack("<%dI" % len(palettes), *offsets)
    return chunk(PALETTE_LIST, data + b"".join(palette_bgra(p) for p in palettes))


def run_line(row, pair_bytes=1):
    """Byte-run packets of one line (no leading count byte): positive counts repeat one element,
    negative ones copy elements literally. An element is `pair_bytes` bytes."""
    n = len(row) // pair_bytes
    el = [bytes(row[i * pair_bytes:(i + 1) * pair_bytes]) for i in range(n)]
    out = bytearray()
    i = 0
    while i < n:
        j = i
        while j < n and el[j] == el[i] and j - i < 127:
            j += 1
        if j - i >= 2:
            out += bytes([j - i]) + el[i]
            i = j
            continue
        k = i
        while k < n and k - i < 128 and not (k + 1 < n and el[k] == el[k + 1]):
            k += 1
        k = max(k, i + 1)
        out += bytes([(256 - (k - i)) & 255]) + b"".join(el[i:k])
        i = k
    return bytes(out)


def byte_run(pixels, width, height):
    return chunk(BYTE_RUN, b"".join(b"\0" + run_line(pixels[y * width:(y + 1) * width]) for y in range(height)))


def alpha_run(pixels, alpha, width, height):
    lines = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes([pixels[y * width + x], alpha[y * width + x]])
        lines.append(run_line(row, 2))
    return chunk(ALPHA_RUN, b"".join(lines))


def delta_line(prev, cur):
    """Packets of one line of pixel pairs: (packet count, packet bytes)."""
    pairs = len(cur) // 2
    changed = [cur[2 * p:2 * p + 2] != prev[2 * p:2 * p + 2] for p in range(pairs)]
    packets = []
    pos = 0
    p = 0
    while p < pairs:
        if not changed[p]:
            p += 1
            continue
        while 2 * (p - pos) > 255:  # a column skip longer than a byte: empty packets carry it
            packets.append(bytes([254, 0]))
            pos += 127
        skip = 2 * (p - pos)
        q = p
        while q < pairs and q - p < 128 and cur[2 * q:2 * q + 2] == cur[2 * p:2 * p + 2]:
            q += 1
        if q - p >= 2:
            packets.append(bytes([skip, (256 - (q - p)) & 255]) + bytes(cur[2 * p:2 * p + 2]))
        else:
            q = p
            while q < pairs and q - p < 127 and changed[q]:
                q += 1
            packets.append(bytes([skip, q - p]) + bytes(cur[2 * p:2 * q]))
        pos = p = q
    return len(packets), b"".join(packets)


def delta(prev, cur, width, height):
    """A word-oriented delta chunk, or None when nothing changed."""
    words = bytearray()
    lines = 0
    skip = 0
    for y in range(height):
        a, b = prev[y * width:(y + 1) * width], cur[y * width:(y + 1) * width]
        if a == b:
            skip += 1
            continue
        while skip:
            n = min(skip, 0x3FFF)
            words += struct.pack("<H", (-n) & 0xFFFF)
            skip -= n
        if width % 2 and a[-1] != b[-1]:
            words += struct.pack("<H", 0x8000 | b[-1])  # the last pixel of an odd line
        count, packets = delta_line(a[:width - width % 2], b[:width - width % 2])
        words += struct.pack("<H", count) + packets
        lines += 1
    if lines == 0:
        return None
    return chunk(DELTA, struct.pack("<H", lines) + bytes(words))


def pixels_of(value, size, what):
    data = bytes.fromhex(value) if isinstance(value, str) else bytes(value)
    if len(data) != size:
        raise FlicError("%s has %d values, not %d" % (what, len(data), size))
    return data


def encode_frames(planes, width, height, palettes_at=None, pairs=None, kinds=None):
    """Frames of one container: chunks per frame from the planes (and the palette changes)."""
    out = []
    prev = None
    for i, cur in enumerate(planes):
        chunks = []
        switch = palettes_at.get(i) if palettes_at else None
        if switch is not None:
            chunks += switch
        kind = kinds[i] if kinds else "auto"
        if pairs is not None:
            chunks.append(alpha_run(cur, pairs[i], width, height))
        elif kind == "clear":
            chunks.append(chunk(CLEAR, b""))
        elif kind == "copy":
            chunks.append(chunk(COPY, bytes(cur)))
        elif prev is None or switch is not None:
            chunks.append(byte_run(cur, width, height))
        else:
            d = delta(prev, cur, width, height)
            if d:
                chunks.append(d)
        out.append(frame(chunks))
        prev = cur
    return out


def container(frames, width, height, fps, palette_entry=-1, alpha_offset=-1):
    header = struct.pack("<4siiiiiiiii", b"FLIC", 0, fps, width, height, 0, palette_entry, alpha_offset,
                         len(frames), HEADER)
    return header + b"".join(frames)


def write_movie(movie):
    """Returns (OVX container, FLC file, first palette as a .z5p)."""
    width, height, fps = movie["width"], movie["height"], movie.get("fps", 15)
    palettes = movie["palettes"]
    if not 1 <= len(palettes) <= MAX_PALETTES or any(len(p) != 256 for p in palettes):
        raise FlicError("one to three palettes of 256 colours")
    specs = movie["frames"]
    if not specs:
        raise FlicError("no frames")
    size = width * height
    planes = [pixels_of(f["pixels"], size, "frame %d" % i) for i, f in enumerate(specs)]
    alpha_mode = movie.get("alpha")
    alphas = [pixels_of(f["alpha"], size, "alpha %d" % i) for i, f in enumerate(specs)] if alpha_mode else None
    kinds = [f.get("kind", "auto") for f in specs]
    listed = len(palettes) > 1 and alpha_mode != "container"
    switches = {0: [colour_256(palettes[0])]}
    if listed:
        # A player keeps its palette when the movie loops: the first frame selects its own.
        switches[0].append(chunk(SELECT_PALETTE, struct.pack("<H", 0)))
    for i, f in enumerate(specs):
        if "palette" in f:
            if not listed or not 0 <= f["palette"] < len(palettes):
                raise FlicError("frame %d selects a palette the list does not have" % i)
            switches[i] = [colour_256(palettes[f["palette"]]), chunk(SELECT_PALETTE, struct.pack("<H", f["palette"]))]
    frames = encode_frames(planes, width, height, switches, alphas if alpha_mode == "pairs" else None, kinds)
    if listed:
        # The palette list is the first sub-chunk of the first frame.
        first = frames[0]
        body = palette_list(palettes) + first[16:]
        frames[0] = struct.pack("<IHH8x", 16 + len(body), FRAME_TYPE, struct.unpack_from("<H", first, 6)[0] + 1) + body
    entry = movie.get("palette_entry", -1)
    if alpha_mode == "container":
        main_size = HEADER + sum(len(f) for f in frames)
        alpha_frames = encode_frames(alphas, width, height)
        ovx = container(frames, width, height, fps, entry, main_size) + container(alpha_frames, width, height, fps)
    elif alpha_mode in (None, "pairs"):
        ovx = container(frames, width, height, fps, entry)
    else:
        raise FlicError("alpha is \"container\" or \"pairs\"")
    body = b"".join(frames)
    flc = bytearray(FLC_HEADER)
    struct.pack_into("<IHHHHHHI", flc, 0, FLC_HEADER + len(body), FLC_MAGIC, len(frames), width, height, 8, 3,
                     max(1, round(1000 / fps)))
    struct.pack_into("<II", flc, 80, FLC_HEADER, FLC_HEADER + len(frames[0]))
    return ovx, bytes(flc) + body, palette_bgra(palettes[0])


def main(argv):
    args = argv[1:]
    options = {}
    for option in ("--flc", "--palette"):
        if option in args:
            i = args.index(option)
            options[option] = args[i + 1]
            del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(args[0]) as fh:
        movie = json.load(fh)
    try:
        ovx, flc, z5p = write_movie(movie)
    except (FlicError, KeyError, ValueError) as e:
        sys.stderr.write("flicpack: %s\n" % e)
        return 1
    for path, data in ((args[1], ovx), (options.get("--flc"), flc), (options.get("--palette"), z5p)):
        if path:
            with open(path, "wb") as fh:
                fh.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
