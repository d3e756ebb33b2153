"""Pictures and movies that cost a decoder far more than their size, and the AVI rewriting the movie
fixtures share. Imported by make_fixtures.py and by the fuzz seed scripts; no side effects.

- A PNG of 32 x 32 truecolour pixels with 250 compressed text chunks (zTXt and iTXt by turns), each
  about 8 KB in the file and just under 8 MB of text once inflated, before or after its image data.
- A progressive JPEG (cjpeg's) of 1024 x 1024 pixels and thousands of scans without data after its own:
  each is a valid scan header, and libjpeg walks every block of the image for each.
"""
import struct
import subprocess
import zlib

PNG_SIDE = 32
TEXT_CHUNKS = 250
TEXT_BYTES = 8_000_000


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_pixels():
    """The picture's red, green, blue, alpha bytes, rows from the top."""
    return bytes(v for y in range(PNG_SIDE) for x in range(PNG_SIDE) for v in (8 * x, 8 * y, 255 - 4 * (x + y), 255))


def png_with_text(where):
    """The PNG with its text chunks 'before' or 'after' its IDAT."""
    rows = b"".join(b"\0" + bytes(v for x in range(PNG_SIDE) for v in (8 * x, 8 * y, 255 - 4 * (x + y)))
                    for y in range(PNG_SIDE))
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", PNG_SIDE, PNG_SIDE, 8, 2, 0, 0, 0))
    idat = png_chunk(b"IDAT", zlib.compress(rows, 9))
    packed = zlib.compress(b"x" * TEXT_BYTES, 9)
    text = b""
    for n in range(TEXT_CHUNKS):
        if n % 2 == 0:  # keyword, separator, method 0, the deflated text
            text += png_chunk(b"zTXt", b"Comment\0\0" + packed)
        else:  # keyword, separator, compressed, method 0, no language, no translated keyword
            text += png_chunk(b"iTXt", b"Description\0\1\0\0\0" + packed)
    body = ihdr + text + idat if where == "before" else ihdr + idat + text
    return b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IEND", b"")


JPEG_SIDE = 1024


def progressive_jpeg(side=JPEG_SIDE):
    """cjpeg's progressive encoding of a smooth colour picture, side x side pixels."""
    rows = bytearray()
    for y in range(side):
        rows += bytes(v for x in range(side) for v in (x >> 2, y >> 2, (x + y) >> 3))
    ppm = b"P6 %d %d 255\n" % (side, side) + bytes(rows)
    return subprocess.run(["cjpeg", "-progressive", "-quality", "75"], input=ppm, capture_output=True,
                          check=True).stdout


def with_empty_scans(jpeg, scans):
    """The JPEG with `scans` scans of the luma's AC coefficients that carry no data put before its
    end-of-image marker: start of scan, length 8, one component (1, tables 0/0), spectral 1-63,
    approximation 0."""
    assert jpeg[-2:] == b"\xff\xd9"
    empty = b"\xff\xda" + struct.pack(">HBBBBBB", 8, 1, 1, 0x00, 1, 63, 0x00)
    return jpeg[:-2] + empty * scans + b"\xff\xd9"


# ---- AVI -------------------------------------------------------------------------------------------

def avi_video_frames(data):
    """Frame data of stream 0 in idx1 order: a RIFF walk of our own for the reference."""
    assert data[:4] == b"RIFF" and data[8:12] == b"AVI "
    pos, movi, idx = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"LIST" and data[pos + 8:pos + 12] == b"movi":
            movi = pos + 8
        if cid == b"idx1":
            idx = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    frames = []
    for i in range(0, len(idx), 16):
        cid, flags, offset, size = struct.unpack("<4sIII", idx[i:i + 16])
        if cid[:2] == b"00":
            frames.append(data[movi + offset + 8:movi + offset + 8 + size])
    return frames


def replace_frames(data, frames):
    """Rewrites the AVI's movi list and idx1 with new frame data (same order, same stream)."""
    pos, parts = 12, []
    movi_chunks = b"".join(b"00dc" + struct.pack("<I", len(f)) + f + (b"\0" if len(f) & 1 else b"")
                           for f in frames)
    idx, offset = b"", 4
    for f in frames:
        idx += b"00dc" + struct.pack("<III", 0x10, offset, len(f))
        offset += 8 + len(f) + (len(f) & 1)
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos:pos + 8 + size + (size & 1)]
        if cid == b"LIST" and data[pos + 8:pos + 12] == b"movi":
            chunk = b"LIST" + struct.pack("<I", 4 + len(movi_chunks)) + b"movi" + movi_chunks
        elif cid == b"idx1":
            chunk = b"idx1" + struct.pack("<I", len(idx)) + idx
        parts.append(chunk)
        pos += 8 + size + (size & 1)
    body = b"AVI " + b"".join(parts)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def mjpeg_avi(frames, scratch):
    """A motion-JPEG AVI of 1024 x 1024 pixels (ffmpeg's) whose frames are then `frames`."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=gray:size=%dx%d:rate=25" % (JPEG_SIDE, JPEG_SIDE), "-frames:v", str(len(frames)),
                    "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "avi", scratch], check=True)
    with open(scratch, "rb") as f:
        return replace_frames(f.read(), frames)
